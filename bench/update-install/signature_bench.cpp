// Prints the time of our "ED" signature check of a 100 MB archive against the
// minisign tool's own check of the same file, measured in the same run.
#include <sodium.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../support/best_of.hpp"
#include "platform/spawn.hpp"
#include "update/minisign.hpp"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The encoded length counts a terminating NUL, and pop_back removes it from the returned text.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

bool tool(const std::vector<std::string>& args) {
  // Succeeds only when the tool starts and exits with status 0. A failure to start counts as
  // false.
  auto status = quill::platform::system_spawner()->run_and_wait("/usr/bin/minisign", args);
  return status && *status == 0;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "quill-sigbench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  const auto file = dir / "update.tar.gz", pub = dir / "k.pub", sec = dir / "k.sec", sig = dir / "u.minisig";

  // 100,000,000 bytes, a multiple of 8, so the loop fills every byte. The generator is seeded with
  // 1, so each run signs the same content.
  std::vector<char> data(100 * 1000 * 1000);
  std::mt19937_64 random(1);
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    auto v = random();
    std::copy_n(reinterpret_cast<const char*>(&v), 8, data.data() + i);
  }
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  // Makes a key pair written without a password, then signs the file. The trusted comment names
  // the version that verify_update is later asked to match, so the two must agree.
  if (!tool({"-G", "-W", "-p", pub.string(), "-s", sec.string()}) ||
      !tool({"-S", "-s", sec.string(), "-m", file.string(), "-x", sig.string(), "-t", "version:1.6.0"}))
    return 1;

  // The host check is given the key and signature files whole, base64-encoded.
  const std::string pubkey = base64(read(pub)), signature = base64(read(sig));
  // The host check reads the archive from memory, while minisign -V reads it from disk, as the
  // printed baseline line says.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  constexpr int runs = 5;
  double ours = quill::bench::best_of(
      runs, [&] { return quill::update::verify_update(pubkey, signature, bytes, "1.6.0").has_value(); });
  double theirs = quill::bench::best_of(runs, [&] {
    return tool({"-V", "-q", "-p", pub.string(), "-m", file.string(), "-x", sig.string()});
  });

  std::printf("signature check, 100 MB, ED (best of %d)\n", runs);
  std::printf("  host check     %.3f s\n", ours);
  std::printf("  minisign -V    %.3f s (baseline, includes starting the tool and reading the file)\n", theirs);
  std::printf("  ratio          %.2f\n", ours / theirs);
  fs::remove_all(dir);
  return 0;
}
