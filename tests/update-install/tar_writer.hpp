#pragma once
// Builds gzip-compressed tar archives entry by entry, hostile ones included
// (absolute paths, "..", links that lead out), which the tar tool won't make.
#include <cstdint>
#include <string>
#include <vector>

namespace quill::test {

struct TarEntry {
  enum class Kind { file, folder, symlink, hardlink, fifo } kind = Kind::file;
  std::string path;
  std::string data;    // file contents
  std::string target;  // link target
  int mode = 0644;
};

std::vector<std::uint8_t> make_tar_gz(const std::vector<TarEntry>& entries);
// The same without compression.
std::vector<std::uint8_t> make_tar(const std::vector<TarEntry>& entries);

}  // namespace quill::test
