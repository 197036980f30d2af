#pragma once
// Lossy UTF-8: every ill-formed sequence becomes one U+FFFD.
#include <string>
#include <string_view>

namespace quill::assets {

// Each maximal ill-formed subpart (the Unicode recommendation, as browsers do)
// is replaced by U+FFFD; well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace quill::assets
