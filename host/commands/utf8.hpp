#pragma once
// UTF-8 checks the native commands make on bytes that come from the system.
#include <string_view>

namespace quill::commands {

// True for well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
// NUL is a valid character.
bool valid_utf8(std::string_view bytes);

// Removes Unicode white space (the White_Space property, line breaks included)
// from both ends. `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace quill::commands
