#pragma once
// Percent-decoding of an address part.
#include <string>
#include <string_view>

namespace quill {

// Decodes every "%XY" with two hex digits into its byte, NUL included; any
// other "%" stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace quill
