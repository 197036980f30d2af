#pragma once
// The frontend folder read for packing: every file with its key, its brotli
// stream and, for scripts, its hash source.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quill::packer {

struct PackedFile {
  std::string key;                   // "/" + path relative to the folder
  std::vector<std::uint8_t> stored;  // one brotli stream, quality 11
  std::size_t size = 0;              // uncompressed length
  std::string hash_source;           // "'sha256-<base64>'" for a ".js" key, else empty
};

// Every regular file below `folder`, sorted by key.
std::expected<std::vector<PackedFile>, std::string> pack_folder(const std::filesystem::path& folder);

// "'sha256-" + base64 of the SHA-256 of `bytes` + "'".
std::string sha256_source(const std::vector<std::uint8_t>& bytes);

}  // namespace quill::packer
