#include "permissions/glob.hpp"

#include <utility>

namespace quill::permissions {
namespace {

struct CodePoint {
  char32_t value;
  std::size_t size;
};

// One UTF-8 sequence; a byte that starts no valid sequence stands for itself.
CodePoint decode(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  // For C3 A9 the size is 2, the mask 0x7F >> 2 keeps 0x03 of the lead, and (0x03 << 6) | 0x29
  // gives U+00E9.
  std::size_t size = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (size <= 1 || pos + size > text.size()) return {lead, 1};
  char32_t value = lead & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return {lead, 1};
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  return {value, size};
}

// Only ASCII letters fold; other characters compare exactly even when case is ignored.
char32_t fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool in_ranges(const std::vector<Glob::Range>& ranges, char32_t c) {
  for (const auto& r : ranges)
    if (c >= r.low && c <= r.high) return true;
  return false;
}

class Matcher {
 public:
  Matcher(const std::vector<Glob::Token>& tokens, std::string_view text, const MatchOptions& options)
      : tokens_(tokens), text_(text), options_(options) {}

  // Returns whether the tokens from `ti` on match the text from byte `pos` to its end. Literals
  // and single-character tokens advance inside the loop, while a wildcard ends the loop by trying
  // the rest at each place it could stop.
  bool run(std::size_t ti, std::size_t pos) {
    using Kind = Glob::Token::Kind;
    while (ti < tokens_.size()) {
      const auto& token = tokens_[ti];
      switch (token.kind) {
        case Kind::literal: {
          if (pos >= text_.size()) return false;
          auto cp = decode(text_, pos);
          if (!same(token.ch, cp.value)) return false;
          pos += cp.size;
          ++ti;
          break;
        }
        case Kind::any_char:
        case Kind::set: {
          if (pos >= text_.size()) return false;
          auto cp = decode(text_, pos);
          if (!wildcard_may_take(pos, cp.value)) return false;
          if (token.kind == Kind::set && in_set(token, cp.value) == token.negated) return false;
          pos += cp.size;
          ++ti;
          break;
        }
        case Kind::any_run:
          // Even matching nothing, "*" may not leave a leading dot to the literal after it.
          if (at_name_start(pos) && pos < text_.size() && !name_may_start(pos)) return false;
          // Tries the shortest take first, then grows it one character at a time until the end of
          // the text or a character the wildcard may not take, such as "/" in path mode.
          return remember(ti, pos, [&] {
            for (std::size_t end = pos;;) {
              if (run(ti + 1, end)) return true;
              if (end >= text_.size()) return false;
              auto cp = decode(text_, end);
              if (!wildcard_may_take(end, cp.value)) return false;
              end += cp.size;
            }
          });
        case Kind::any_folders:
          // Zero or more whole names, each followed by "/".
          return remember(ti, pos, [&] {
            for (std::size_t end = pos;;) {
              if (run(ti + 1, end)) return true;
              // Each step skips one whole name and its "/". A last name with no "/" after it
              // cannot be taken, and when leading dots are literal, a name that starts with "."
              // stops the step.
              if (end >= text_.size() || !name_may_start(end)) return false;
              auto slash = text_.find('/', end);
              if (slash == std::string_view::npos) return false;
              end = slash + 1;
            }
          });
        // A "**" at the end takes all that is left, except that no name in it may begin with a dot
        // that must be written out.
        case Kind::any_tail:
          for (std::size_t p = pos; p < text_.size(); ++p)
            if (at_name_start(p) && !name_may_start(p)) return false;
          return true;
      }
    }
    return pos == text_.size();
  }

 private:
  // Failures are remembered per pair of token index and position. The rest of a match depends only
  // on that pair, so a pair that failed once fails again, and nested wildcards do not repeat work.
  template <class F>
  bool remember(std::size_t ti, std::size_t pos, F&& attempt) {
    // Made on the first wildcard: most patterns fail on their literal start.
    if (failed_.empty()) failed_.assign((tokens_.size() + 1) * (text_.size() + 1), false);
    auto slot = ti * (text_.size() + 1) + pos;
    if (failed_[slot]) return false;
    if (attempt()) return true;
    failed_[slot] = true;
    return false;
  }

  bool same(char32_t a, char32_t b) const { return options_.case_sensitive ? a == b : fold(a) == fold(b); }

  bool in_set(const Glob::Token& token, char32_t c) const {
    if (in_ranges(token.ranges, c)) return true;
    if (options_.case_sensitive || c > 0x7F) return false;
    // When case is ignored, an ASCII letter also matches a set through its other case: for [a-z],
    // "Q" is tried as "q".
    char32_t other = c >= 'a' && c <= 'z' ? c - ('a' - 'A') : fold(c);
    return other != c && in_ranges(token.ranges, other);
  }

  bool at_name_start(std::size_t pos) const { return pos == 0 || text_[pos - 1] == '/'; }
  bool name_may_start(std::size_t pos) const { return !options_.literal_leading_dot || text_[pos] != '.'; }

  bool wildcard_may_take(std::size_t pos, char32_t c) const {
    if (options_.literal_separator && c == '/') return false;
    return !(c == '.' && at_name_start(pos) && options_.literal_leading_dot);
  }

  const std::vector<Glob::Token>& tokens_;
  std::string_view text_;
  const MatchOptions& options_;
  std::vector<bool> failed_;
};

}  // namespace

std::expected<Glob, std::string> Glob::compile(std::string_view source) {
  auto invalid = [&](std::string_view reason) {
    return std::unexpected("invalid glob pattern `" + std::string(source) + "`: " + std::string(reason));
  };
  Glob glob;
  glob.source_ = std::string(source);
  auto& tokens = glob.tokens_;
  std::size_t i = 0;
  while (i < source.size()) {
    auto cp = decode(source, i);
    if (cp.value == '*') {
      std::size_t run = 0;
      while (i + run < source.size() && source[i + run] == '*') ++run;
      if (run >= 3) return invalid("wildcards are either regular `*` or recursive `**`");
      bool starts_name = i == 0 || source[i - 1] == '/';
      i += run;
      if (run == 1) {
        tokens.push_back({Token::Kind::any_run});
        continue;
      }
      // A "**" must begin the pattern or follow "/", and must end the pattern or be followed by
      // "/", so "a**" and "**b" fail.
      if (!starts_name || (i < source.size() && source[i] != '/'))
        return invalid("recursive wildcards must form a single path component");
      if (i == source.size()) {
        tokens.push_back({Token::Kind::any_tail});
      } else {
        ++i;  // the "/" belongs to the folders "**" stands for
        if (tokens.empty() || tokens.back().kind != Token::Kind::any_folders)
          tokens.push_back({Token::Kind::any_folders});
      }
      continue;
    }
    if (cp.value == '?') {
      tokens.push_back({Token::Kind::any_char});
      i += cp.size;
      continue;
    }
    if (cp.value == '[') {
      Token set{Token::Kind::set};
      std::size_t j = i + 1;
      if (j < source.size() && source[j] == '!') {
        set.negated = true;
        ++j;
      }
      bool closed = false;
      bool first = true;
      while (j < source.size()) {
        auto low = decode(source, j);
        // A "]" right after "[" or "[!" is a member, not the end, so "[]a]" holds "]" and "a".
        if (low.value == ']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        j += low.size;
        // A "-" forms a range only between two characters; before "]" it is a member itself, as in
        // "[a-]".
        if (j + 1 < source.size() && source[j] == '-' && source[j + 1] != ']') {
          auto high = decode(source, j + 1);
          if (high.value < low.value) return invalid("invalid range pattern");
          set.ranges.push_back({low.value, high.value});
          j += 1 + high.size;
        } else {
          set.ranges.push_back({low.value, low.value});
        }
      }
      if (!closed) return invalid("invalid range pattern");
      tokens.push_back(std::move(set));
      i = j;
      continue;
    }
    tokens.push_back({Token::Kind::literal, cp.value});
    i += cp.size;
  }
  return glob;
}

bool Glob::matches(std::string_view text, const MatchOptions& options) const {
  return Matcher(tokens_, text, options).run(0, 0);
}

// Escapes by wrapping each such character in a set, so "a*b" becomes "a[*]b".
std::string glob_literal(std::string_view text) {
  std::string source;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[')
      source += {'[', c, ']'};
    else
      source += c;
  }
  return source;
}

}  // namespace quill::permissions
