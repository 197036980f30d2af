#pragma once
// UTF-8 checks on bytes from outside: refused, repaired or trimmed.
#include <string>
#include <string_view>

namespace quill {

// True for well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
// NUL is a valid character.
bool valid_utf8(std::string_view bytes);

// Removes Unicode white space (the White_Space property, line breaks included)
// from both ends. `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// Lossy UTF-8: each maximal ill-formed subpart (the Unicode recommendation, as
// browsers do) becomes one U+FFFD; well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace quill
