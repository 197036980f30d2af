// The asset packer: turns the frontend folder into the C++ source of the
// embedded asset table. Usage: quill_asset_packer <frontend folder> <output .cpp>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "frontend_files.hpp"
#include "perfect_hash.hpp"
#include "table_source.hpp"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "quill_asset_packer: %s\n", message.c_str());
  return 1;
}

// Written beside the target and renamed over it, so a failed run never leaves
// a half-written table that the next build would compile.
bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path partial = path;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(partial, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: quill_asset_packer <frontend folder> <output .cpp>");
  if (sodium_init() < 0) return fail("can't start libsodium");

  auto files = quill::packer::pack_folder(argv[1]);
  if (!files) return fail(files.error());
  if (std::ranges::find(*files, std::string("/index.html"), &quill::packer::PackedFile::key) == files->end()) {
    return fail(std::string("the frontend folder has no index.html: ") + argv[1]);
  }

  std::vector<std::string> keys;
  for (const auto& file : *files) keys.push_back(file.key);
  auto index = quill::packer::perfect_hash(keys);
  if (!index) return fail(index.error());

  if (!write_file(argv[2], quill::packer::table_source(*files, *index))) {
    return fail(std::string("can't write ") + argv[2]);
  }
  return 0;
}
