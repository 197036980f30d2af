#pragma once
// Glob patterns: "?", "*", "**", "[set]", "[a-z]", "[!set]". Compiled once,
// matched many times, in one of two modes (path or plain text).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quill::permissions {

struct MatchOptions {
  // ASCII letters compare exactly.
  bool case_sensitive = true;
  // "*", "?" and sets never match "/"; "**" spans whole folders.
  bool literal_separator = false;
  // Wildcards never match a "." that begins a name.
  bool literal_leading_dot = false;
};

// File paths: "*" stays within one name, letters compare without regard to case.
inline MatchOptions path_mode(bool literal_leading_dot) { return {false, true, literal_leading_dot}; }
// Addresses and labels: "*" crosses "/", letters exact, nothing special about ".".
inline MatchOptions text_mode() { return {true, false, false}; }

class Glob {
 public:
  // Fails for a "**" that is not a whole path component, three or more "*"
  // in a row, or a malformed bracket set.
  static std::expected<Glob, std::string> compile(std::string_view source);

  const std::string& source() const { return source_; }
  // True when the pattern matches the whole text.
  bool matches(std::string_view text, const MatchOptions& options) const;

  struct Range {
    char32_t low, high;
  };
  struct Token {
    enum class Kind : std::uint8_t { literal, any_char, any_run, any_folders, any_tail, set } kind;
    char32_t ch = 0;            // literal
    bool negated = false;       // set
    std::vector<Range> ranges;  // set
  };

 private:
  std::string source_;
  std::vector<Token> tokens_;
};

// A pattern source that matches exactly `text`: "*", "?" and "[" written as
// sets of that one character.
std::string glob_literal(std::string_view text);

}  // namespace quill::permissions
