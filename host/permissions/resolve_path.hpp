#pragma once
// Turns a path the page named into the one path that is tested and then used:
// absolute, "." and ".." removed, symbolic links followed as far as the path
// exists. A glob over the raw text would let "Documents/../.ssh", or a link
// inside an allowed folder, reach a denied one.
#include <optional>
#include <string>
#include <string_view>

namespace quill::permissions {

enum class LastName {
  follow,  // the operation acts on what the path points to (read, write, list)
  keep,    // the operation acts on the entry itself (remove, rename)
};

// "." and ".." removed, repeated "/" joined, no trailing "/". Relative paths
// are taken from the working folder.
std::string normalize_path(std::string_view path);

// None for an empty path, a path holding a NUL byte, or a loop of links.
std::optional<std::string> resolve_path(std::string_view path, LastName last = LastName::follow);

}  // namespace quill::permissions
