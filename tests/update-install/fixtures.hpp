#pragma once
// Test material for updates: minisign key pairs and signatures made by the
// `minisign` tool, application bundles on disk, and archives.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace quill::test {

std::string to_base64(std::string_view bytes);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
// Runs a program and gives its exit status.
int run(const std::string& program, const std::vector<std::string>& args);

class MinisignKeys {
 public:
  MinisignKeys();
  // base64 of the public key file, as the configuration holds it.
  std::string pubkey() const;
  // base64 of the signature file for `file`; "ED" unless `legacy` ("Ed").
  // An empty trusted comment leaves the tool's own.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment = "",
                   bool legacy = false) const;

 private:
  TempDir dir_;
};

// <bundle>/Contents/{MacOS/quillory, Info.plist, Resources/marker.txt}; the
// marker tells bundles apart.
void make_bundle(const std::filesystem::path& bundle, const std::string& marker);
// The marker of a complete bundle at `bundle`, or "" when it is not one.
std::string bundle_marker(const std::filesystem::path& bundle);

// Records the programs started detached (failing them when `fail`) and runs nothing.
class RecordingSpawner : public platform::Spawner {
 public:
  bool fail = false;
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> started;
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override;
  std::expected<int, std::string> run_and_wait(const std::filesystem::path&, const std::vector<std::string>&) override;
  std::expected<platform::Finished, std::string> run_and_read(const std::filesystem::path&,
                                                              const std::vector<std::string>&) override;
};

// `tar -czf` of `folder`, whose name becomes the archive's top folder.
std::vector<std::uint8_t> tar_gz(const std::filesystem::path& folder);

}  // namespace quill::test
