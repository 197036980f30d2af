// Every test program runs inside scripts/test-session (ctest starts it there).
// Started any other way, by hand or from a script, it starts itself again
// through the launcher before any test runs, so that it never reaches the
// display, session bus, keyring or home of whoever started it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[gnu::constructor]] void enter_private_session() {
  if (std::getenv("QUILL_TEST_KEYRING_PASSWORD")) return;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::string> args;
  for (std::size_t start = 0; start < cmdline.size();) {
    auto end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  std::string launcher = QUILL_SOURCE_DIR "/scripts/test-session";
  std::vector<char*> argv{launcher.data(), const_cast<char*>("/proc/self/exe")};
  std::string self(4096, '\0');
  if (auto n = readlink("/proc/self/exe", self.data(), self.size()); n > 0 && std::size_t(n) < self.size()) {
    self.resize(std::size_t(n));
    argv[1] = self.data();
  }
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
  argv.push_back(nullptr);
  execv(launcher.c_str(), argv.data());
  std::perror(launcher.c_str());
  std::_Exit(127);
}

}  // namespace
