// Installs an archive in a process of its own, so that tests can preload
// faults into it: install_probe <archive> <bundle> <temporary folder>.
// Exit status 0 when installed; 1 with the install's error on standard output.
#include <cstdio>
#include <filesystem>

#include "fixtures.hpp"
#include "update/install.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 4) return 2;
  const auto archive = quill::test::read_bytes(argv[1]);
  const fs::path bundle = argv[2];
  const fs::path temp = argv[3];
  auto ops = quill::update::InstallOps::system(bundle.parent_path() / "no-helper/quillory");
  ops.temp_folders = [temp] { return std::vector<fs::path>{temp}; };
  auto installed = quill::update::install_bundle(archive, bundle, ops);
  if (installed) return 0;
  std::printf("%s", installed.error().c_str());
  return 1;
}
