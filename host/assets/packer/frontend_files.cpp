/*
 * Reads every regular file under the frontend folder and keys it by its "/"-led relative UTF-8
 * path. Each file is brotli-compressed at top quality, and ".js" files also get a hash source.
 * pack_folder lists and sorts the files first. Workers then claim indexes from a shared atomic
 * counter, and the first failure in key order is returned.
 */
#include "frontend_files.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/utf8.hpp"

namespace quill::packer {

namespace fs = std::filesystem;

namespace {
std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("can't read " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() after the copy catches a read that failed partway, which the open check above cannot
  // see.
  if (in.bad()) return std::unexpected("can't read " + path.string());
  return bytes;
}

std::expected<std::vector<std::uint8_t>, std::string> compress(const std::vector<std::uint8_t>& bytes,
                                                               const std::string& key) {
  // out_size goes in as the available room and comes back as the written length; a zero bound is
  // treated as failure.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  std::size_t out_size = out.size();
  if (out_size == 0 || !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                              bytes.size(), bytes.data(), &out_size, out.data())) {
    return std::unexpected("can't compress " + key);
  }
  out.resize(out_size);
  return out;
}

// The key as UTF-8 with "/" separators; folder names become part of it.
std::expected<std::string, std::string> key_of(const fs::path& folder, const fs::path& file) {
  std::string key;
  // E.g. folder "web" and file "web/assets/x.js" give "/assets/x.js".
  for (const fs::path& part : file.lexically_relative(folder)) {
    key += '/';
    key += part.string();
  }
  if (!valid_utf8(key)) return std::unexpected("file name is not UTF-8: " + file.string());
  return key;
}

std::expected<PackedFile, std::string> pack_file(const std::string& key, const fs::path& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto stored = compress(*bytes, key);
  if (!stored) return std::unexpected(stored.error());
  PackedFile file{key, std::move(*stored), bytes->size(), {}};
  // The hash covers the uncompressed bytes, not the stored stream.
  if (key.ends_with(".js")) file.hash_source = sha256_source(*bytes);
  return file;
}
}  // namespace

std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  // The encoded length includes the terminating zero, so base64 can be appended as a C string.
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + base64 + "'";
}

std::expected<std::vector<PackedFile>, std::string> pack_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected("not a folder: " + folder.string());
  std::vector<std::pair<std::string, fs::path>> found;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto key = key_of(folder, it->path());
    if (!key) return std::unexpected(key.error());
    found.emplace_back(std::move(*key), it->path());
  }
  if (ec) return std::unexpected("can't list " + folder.string() + ": " + ec.message());
  // Pairs sort by key first, so the files come out in key order, the order the perfect hash and
  // the table source rely on.
  std::ranges::sort(found);

  // Quality 11 is slow: the files are compressed side by side.
  std::vector<std::expected<PackedFile, std::string>> packed(found.size(), std::unexpected(std::string()));
  // fetch_add hands out each index once, so every preset slot of packed is overwritten by exactly
  // one worker.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < found.size();) packed[i] = pack_file(found[i].first, found[i].second);
  };
  std::vector<std::jthread> workers;
  // hardware_concurrency may report 0; the clamp still gives one worker, the calling thread, which
  // is why the loop starts at 1.
  unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  for (unsigned i = 1; i < count; ++i) workers.emplace_back(work);
  work();
  // Clearing destroys the jthreads, which joins them, so every result is written before it is read
  // below.
  workers.clear();

  std::vector<PackedFile> files;
  for (auto& file : packed) {
    if (!file) return std::unexpected(file.error());
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace quill::packer
