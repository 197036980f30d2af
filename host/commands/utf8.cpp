/*
 * Checks and trims UTF-8 through decode, which reads one character at an offset and rejects
 * malformed bytes. valid_utf8 walks the string character by character. trim_unicode_space skips
 * white space forward from the start and backward from the end.
 */
#include "commands/utf8.hpp"

#include <cstdint>
#include <optional>

namespace quill::commands {
namespace {

struct Decoded {
  char32_t code;
  std::size_t length;
};

// Decodes the character at `at`; none when the bytes there are not well-formed.
std::optional<Decoded> decode(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = byte(at);
  // Bytes below 0x80 are one-byte characters.
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length;
  char32_t code;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte (10xxxxxx) or a lead byte of 0xF8 and above starts no character.
    return std::nullopt;
  }
  // A sequence cut short by the end of the string is malformed.
  if (s.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    std::uint8_t next = byte(at + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (next & 0x3F);
  }
  // Rejects overlong forms, surrogates and code points past U+10FFFF; for example C0 80 decodes to
  // 0, below the two-byte minimum 0x80.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    auto d = decode(bytes, at);
    if (!d) return false;
    at += d->length;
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
    // The decoded length must reach exactly to end; otherwise the bytes stepped back over were
    // stray continuation bytes, and trimming stops.
    if (!d || start + d->length != end || !is_white_space(d->code)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace quill::commands
