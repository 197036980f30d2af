// The unpacker on arbitrary bytes. Each input unpacks into a fresh folder
// beside a sentinel file; anything else appearing beside them, a changed
// sentinel, or an unpacked mode with set-id, sticky or group/other write bits
// is a finding.
#include <stdlib.h>
#include <sys/stat.h>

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
  std::error_code walk_ec;
  for (fs::recursive_directory_iterator it(root / "new", walk_ec), end; !walk_ec && it != end; it.increment(walk_ec)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 07022)) {
      std::fprintf(stderr, "unsafe mode %o: %s\n", st.st_mode & 07777, it->path().c_str());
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
