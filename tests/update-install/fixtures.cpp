/*
 * Builds on-disk test material for the update tests by running real tools: minisign key pairs and
 * signatures, tar.gz archives, and minimal app bundles whose marker file tells them apart. Every
 * tool-based helper goes through run, which resolves a bare program name under /usr/bin, executes
 * it through the platform's system spawner, and throws when the program cannot be started.
 * MinisignKeys keeps its key pair and its latest signature in its own TempDir, so its constructor
 * must have generated the keys before sign can use them. RecordingSpawner stands in for the
 * platform spawner: it logs detached starts and refuses both waiting calls.
 */
#include "fixtures.hpp"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/spawn.hpp"

namespace quill::test {
namespace fs = std::filesystem;

// sodium_base64_ENCODED_LEN counts the terminating NUL, so the buffer is one byte longer than the
// text. For example, 3 input bytes give a length of 5: four characters plus the NUL.
std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty vector rather
// than an error.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int run(const std::string& program, const std::vector<std::string>& args) {
  // Only names without a slash are looked up, and only in /usr/bin. There is no PATH search, so a
  // call with "minisign" runs /usr/bin/minisign.
  fs::path path = program.find('/') == std::string::npos ? fs::path("/usr/bin") / program : fs::path(program);
  auto status = platform::system_spawner()->run_and_wait(path, args);
  // Only a failure to spawn throws, with the program name prefixed. A nonzero exit status is
  // returned for the caller to judge.
  if (!status) throw std::runtime_error(program + ": " + status.error());
  return *status;
}

MinisignKeys::MinisignKeys() {
  // -G generates a key pair, and -W writes the secret key without a password, so the later -S
  // calls never prompt.
  if (run("minisign", {"-G", "-W", "-p", (dir_.path() / "k.pub").string(), "-s", (dir_.path() / "k.sec").string()}) !=
      0)
    throw std::runtime_error("minisign -G failed");
}

// Encodes the file's contents as read_file returns them, rather than the key line alone.
std::string MinisignKeys::pubkey() const { return to_base64(read_file(dir_.path() / "k.pub")); }

std::string MinisignKeys::sign(const fs::path& file, const std::string& trusted_comment, bool legacy) const {
  // Every call writes the same out.minisig, so each signature is read back before the next sign
  // call can overwrite it.
  const auto sig = dir_.path() / "out.minisig";
  std::vector<std::string> args{"-S", "-s", (dir_.path() / "k.sec").string(), "-m", file.string(), "-x", sig.string()};
  // -l asks minisign for its legacy signature format, which the header distinguishes as "Ed"
  // rather than "ED".
  if (legacy) args.push_back("-l");
  if (!trusted_comment.empty()) {
    args.push_back("-t");
    args.push_back(trusted_comment);
  }
  if (run("minisign", args) != 0) throw std::runtime_error("minisign -S failed");
  return to_base64(read_file(sig));
}

// The executable is a shell script that echoes the marker, and Info.plist names it as
// CFBundleExecutable, which is what the install checks require of a bundle. marker.txt is the file
// that bundle_marker reads back.
void make_bundle(const fs::path& bundle, const std::string& marker) {
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(bundle / "Contents/Resources");
  std::ofstream(bundle / "Contents/MacOS/quillory") << "#!/bin/sh\necho " << marker << "\n";
  // 0755 makes the script runnable. The install refuses an executable without the execute bit, as
  // the 0644 case in the install tests shows.
  fs::permissions(bundle / "Contents/MacOS/quillory", fs::perms(0755));
  std::ofstream(bundle / "Contents/Info.plist")
      << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
         "  <key>CFBundleExecutable</key>\n  <string>quillory</string>\n</dict></plist>\n";
  std::ofstream(bundle / "Contents/Resources/marker.txt") << marker;
}

// Both the executable and Info.plist must be regular files. A folder or a missing file in either
// place yields "" without reading the marker. The error_code form keeps is_regular_file from
// throwing when the bundle is absent.
std::string bundle_marker(const fs::path& bundle) {
  std::error_code ec;
  if (!fs::is_regular_file(bundle / "Contents/MacOS/quillory", ec) ||
      !fs::is_regular_file(bundle / "Contents/Info.plist", ec))
    return "";
  return read_file(bundle / "Contents/Resources/marker.txt");
}

std::expected<void, std::string> RecordingSpawner::start_detached(const fs::path& program,
                                                                  const std::vector<std::string>& args) {
  // The call is recorded before fail is checked, so failed starts still appear in started.
  started.emplace_back(program, args);
  if (fail) return std::unexpected(std::string("No such file or directory"));
  return {};
}

// Both waiting calls fail unconditionally. Code that tries to run a program synchronously through
// this spawner gets an error instead of a process.
std::expected<int, std::string> RecordingSpawner::run_and_wait(const fs::path&, const std::vector<std::string>&) {
  return std::unexpected(std::string("not here"));
}

std::expected<platform::Finished, std::string> RecordingSpawner::run_and_read(const fs::path&,
                                                                              const std::vector<std::string>&) {
  return std::unexpected(std::string("not here"));
}

// The archive file lives in a TempDir local to this call, and only its bytes are returned. -C on
// the parent puts the folder's own name at the top, so src/Quillory.app becomes entries under
// Quillory.app/.
std::vector<std::uint8_t> tar_gz(const fs::path& folder) {
  TempDir out;
  const auto archive = out.path() / "a.tar.gz";
  if (run("tar", {"-czf", archive.string(), "-C", folder.parent_path().string(), folder.filename().string()}) != 0)
    throw std::runtime_error("tar failed");
  return read_bytes(archive);
}

}  // namespace quill::test
