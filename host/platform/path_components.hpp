#pragma once
// Splitting a slash-separated path by name, without touching the disk.
#include <string_view>
#include <vector>

namespace quill::platform {

// The path's names in order, as views into `path`. Empty and "." segments are
// no names; ".." is kept, for the caller to decide what climbing means.
inline std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace quill::platform
