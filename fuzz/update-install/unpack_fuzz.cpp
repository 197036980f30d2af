// The unpacker on arbitrary bytes. Each input unpacks into a fresh folder
// beside a sentinel file; anything else appearing beside them, or a changed
// sentinel, is a finding.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "update/unpack.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& root() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "quill-fuzz-unpack-XXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    std::ofstream(fs::path(pattern) / "sentinel") << "keep";
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root(), ec);
    });
    return fs::path(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path dest = root() / "new";
  std::error_code ec;
  fs::remove_all(dest, ec);
  fs::create_directory(dest);
  (void)quill::update::unpack_archive(std::span(data, size), dest);

  for (const auto& entry : fs::directory_iterator(root())) {
    const auto name = entry.path().filename();
    if (name != "new" && name != "sentinel") {
      std::fprintf(stderr, "written outside the folder: %s\n", entry.path().c_str());
      abort();
    }
  }
  std::ifstream in(root() / "sentinel");
  if (std::string(std::istreambuf_iterator<char>(in), {}) != "keep") abort();
  return 0;
}
