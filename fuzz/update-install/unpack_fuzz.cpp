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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string pattern = (fs::temp_directory_path() / "quill-fuzz-unpack-XXXXXX").string();
  if (!mkdtemp(pattern.data())) abort();
  const fs::path root = pattern;
  std::ofstream(root / "sentinel") << "keep";
  fs::create_directory(root / "new");

  (void)quill::update::unpack_archive(std::span(data, size), root / "new");

  for (const auto& entry : fs::directory_iterator(root)) {
    const auto name = entry.path().filename();
    if (name != "new" && name != "sentinel") {
      std::fprintf(stderr, "written outside the folder: %s\n", entry.path().c_str());
      abort();
    }
  }
  std::ifstream in(root / "sentinel");
  if (std::string(std::istreambuf_iterator<char>(in), {}) != "keep") abort();
  in.close();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
