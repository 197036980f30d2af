#pragma once
// Turns a private-scheme request address into the path the page asked for.
#include <string>
#include <string_view>

namespace quill::assets {

// Query and fragment cut off, the private origin taken away (any other origin
// asks for the index page), one trailing "/" dropped, percent-decoded into
// valid UTF-8, one leading "/" dropped; empty becomes "index.html".
std::string requested_path(std::string_view uri);

}  // namespace quill::assets
