/*
 * Test helpers: they load the frontend fixture files once, build Content Security Policy sha256
 * source tokens, and read bodies, headers and policy directives from page answers.
 */
#include "fixture.hpp"

#include <sodium.h>

#include <filesystem>
#include <sstream>

#include "support/temp_dir.hpp"

namespace quill::test {

const std::map<std::string, std::string>& fixture_files() {
  // The map is built once, on the first call, and shared by every later call.
  static const auto files = [] {
    std::map<std::string, std::string> out;
    std::filesystem::path root = QUILL_SOURCE_DIR "/tests/fixtures/frontend";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file())
        out["/" + entry.path().lexically_relative(root).generic_string()] = read_file(entry.path());
    }
    return out;
  }();
  return files;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  // The buffer size from sodium_base64_ENCODED_LEN includes the terminating NUL, so base64 can be
  // appended as a C string.
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + base64 + "'";
}

std::string body_text(const assets::PageAnswer& answer) { return {answer.body.begin(), answer.body.end()}; }

std::optional<std::string> header(const assets::PageAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers) {
    // Names match exactly, including case, and the first matching header wins.
    if (key == name) return value;
  }
  return std::nullopt;
}

std::map<std::string, std::vector<std::string>> parse_policy(std::string_view policy) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream directives{std::string(policy)};
  for (std::string directive; std::getline(directives, directive, ';');) {
    std::istringstream words(directive);
    std::string name;
    words >> name;
    // A repeated directive appends to the same list. A blank directive between semicolons adds an
    // entry under the empty name.
    auto& sources = out[name];
    for (std::string word; words >> word;) sources.push_back(word);
  }
  return out;
}

}  // namespace quill::test
