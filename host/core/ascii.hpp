#pragma once
// ASCII letter case, for names that compare without regard to it (header
// names, origins, scope roots); other bytes compare as they are.
#include <algorithm>
#include <string_view>

namespace quill {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace quill
