/*
 * Reads the system's pretty name from os-release files. system_version_output takes the first file
 * that opens, os_release_value scans its logical lines for the key, and unquote undoes the value's
 * shell quoting. next_line and unquote treat quotes and backslashes alike, so a newline inside
 * quotes stays part of one value.
 */
#include "platform/os_release.hpp"

#include <array>
#include <fstream>
#include <sstream>

#include "core/trim.hpp"

namespace quill::platform {
namespace {

// Undoes the shell quoting os-release(5) allows: single quotes, double quotes
// with \" \\ \$ \` escapes, and backslash escapes outside quotes.
std::optional<std::string> unquote(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\'') {
      // Single quotes allow no escapes: everything up to the next single quote is copied as it is,
      // and an unclosed quote gives none.
      auto end = raw.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(raw.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= raw.size()) return std::nullopt;
        char d = raw[i];
        if (d == '"') break;
        // Inside double quotes, a backslash escapes only these four characters; before any other,
        // it is kept. For example, "a\nb" stays a, backslash, n, b.
        if (d == '\\' && i + 1 < raw.size() && std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos)
          d = raw[++i];
        out.push_back(d);
      }
    } else if (c == '\\') {
      // A backslash that ends the value escapes nothing and makes it malformed.
      if (++i >= raw.size()) return std::nullopt;
      out.push_back(raw[i]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Splits into logical lines; a newline inside quotes belongs to the value.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& at) {
  if (at >= text.size()) return std::nullopt;
  std::size_t start = at;
  char quote = 0;
  for (; at < text.size(); ++at) {
    char c = text[at];
    // A backslash inside single quotes is a plain character, so only inside double quotes does it
    // skip the next one.
    if (quote) {
      if (c == quote)
        quote = 0;
      else if (c == '\\' && quote == '"' && at + 1 < text.size())
        ++at;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\' && at + 1 < text.size()) {
      ++at;
    } else if (c == '\n') {
      break;
    }
  }
  auto line = text.substr(start, at - start);
  // Steps past the newline. At the end of the text this moves past size, so the next call gives
  // none.
  ++at;
  return line;
}

}  // namespace

std::span<const std::filesystem::path> os_release_files() {
  static const std::array<std::filesystem::path, 2> files{"/etc/os-release", "/usr/lib/os-release"};
  return files;
}

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  std::size_t at = 0;
  while (auto line = next_line(text, at)) {
    auto l = trim_front(*line, " \t");
    if (l.empty() || l.front() == '#') continue;
    auto eq = l.find('=');
    // The key must end exactly at the '='; "PRETTY_NAME =" with a space does not match.
    if (eq == std::string_view::npos || l.substr(0, eq) != key) continue;
    auto value = l.substr(eq + 1);
    // Drops the carriage return left by CRLF line endings.
    if (value.ends_with('\r')) value.remove_suffix(1);
    // Each match overwrites the last one, so a malformed final assignment gives none even after a
    // valid earlier one.
    found = unquote(value);
  }
  return found;
}

std::optional<SystemVersionOutput> system_version_output(std::span<const std::filesystem::path> files) {
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    // Only a file that cannot be opened falls through to the next one. Once a file opens, its
    // answer is final, none included.
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    // bad() marks a read that failed partway, so a partial text is never searched.
    if (in.bad()) return std::nullopt;
    auto value = os_release_value(text.str(), "PRETTY_NAME");
    if (!value) return std::nullopt;
    return SystemVersionOutput{std::move(*value), ""};
  }
  return std::nullopt;
}

}  // namespace quill::platform
