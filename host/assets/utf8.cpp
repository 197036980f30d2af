/*
 * Copies well-formed UTF-8 through and replaces each ill-formed part with U+FFFD. The lead byte
 * fixes the sequence length and the allowed range of the first continuation byte.
 */
#include "assets/utf8.hpp"

namespace quill::assets {

namespace {
constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct Lead {
  int length;  // whole sequence, 0 for a byte that cannot start one
  unsigned char low, high;  // allowed range of the first continuation byte
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}
}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    Lead lead = lead_of(b);
    std::size_t end = i + 1;
    int matched = 1;
    // E.g. "\xE2\x41" stops at "A": one U+FFFD replaces E2 alone, and "A" is copied next.
    while (lead.length > 0 && matched < lead.length && end < bytes.size()) {
      auto c = static_cast<unsigned char>(bytes[end]);
      bool ok = matched == 1 ? (c >= lead.low && c <= lead.high) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++end;
      ++matched;
    }
    // A truncated "\xE2\x82" at the end becomes one U+FFFD for both bytes, since i jumps to end.
    if (lead.length > 0 && matched == lead.length) {
      out.append(bytes.substr(i, end - i));
    } else {
      out.append(replacement);
    }
    // For a byte that cannot start a sequence, end is i + 1, so each such byte gets its own
    // U+FFFD.
    i = end;
  }
  return out;
}

}  // namespace quill::assets
