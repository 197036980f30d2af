/*
 * Trims a set of ASCII bytes from either end or both ends of a text, and returns a view into the
 * same text.
 */
#pragma once
// Cutting ASCII characters off the ends of a text.
#include <string_view>

namespace quill {

inline constexpr std::string_view ascii_space = " \t\n\r\f\v";

constexpr std::string_view trim_front(std::string_view text, std::string_view chars = ascii_space) {
  auto first = text.find_first_not_of(chars);
  // A text made only of `chars` trims to an empty view. `chars` is a set of bytes, so its order
  // does not matter.
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

constexpr std::string_view trim_back(std::string_view text, std::string_view chars = ascii_space) {
  auto last = text.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

constexpr std::string_view trim(std::string_view text, std::string_view chars = ascii_space) {
  return trim_back(trim_front(text, chars), chars);
}

}  // namespace quill
