#include "core/utf8.hpp"

#include <cstdint>
#include <optional>

namespace quill {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct Lead {
  std::size_t length;      // whole sequence, 0 for a byte that cannot start one
  std::uint8_t low, high;  // allowed range of the first continuation byte
};

Lead lead_of(std::uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

struct Sequence {
  std::size_t length;  // at least 1; for an ill-formed one, its maximal subpart
  bool valid;
};

// The sequence that starts at `at` (`at` < size).
Sequence sequence_at(std::string_view s, std::size_t at) {
  Lead lead = lead_of(static_cast<std::uint8_t>(s[at]));
  if (lead.length == 0) return {1, false};
  std::size_t matched = 1;
  while (matched < lead.length && at + matched < s.size()) {
    auto c = static_cast<std::uint8_t>(s[at + matched]);
    bool ok = matched == 1 ? (c >= lead.low && c <= lead.high) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
    ++matched;
  }
  return {matched, matched == lead.length};
}

struct Decoded {
  char32_t code;
  std::size_t length;
};

// Decodes the character at `at`; none when the bytes there are not well-formed.
std::optional<Decoded> decode(std::string_view s, std::size_t at) {
  Sequence seq = sequence_at(s, at);
  if (!seq.valid) return std::nullopt;
  static constexpr std::uint8_t lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = static_cast<std::uint8_t>(s[at]) & lead_bits[seq.length];
  for (std::size_t i = 1; i < seq.length; ++i) code = (code << 6) | (static_cast<std::uint8_t>(s[at + i]) & 0x3F);
  return Decoded{code, seq.length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    Sequence seq = sequence_at(bytes, at);
    if (!seq.valid) return false;
    at += seq.length;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode(text, begin);
    if (!d || !is_white_space(d->code)) break;
    begin += d->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    auto d = decode(text, start);
    if (!d || start + d->length != end || !is_white_space(d->code)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    Sequence seq = sequence_at(bytes, at);
    if (seq.valid)
      out.append(bytes.substr(at, seq.length));
    else
      out.append(replacement);
    at += seq.length;
  }
  return out;
}

}  // namespace quill
