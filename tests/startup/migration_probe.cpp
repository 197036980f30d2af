// A stand-in program that runs the real migration at its start. When start-up
// goes on it writes where it runs from, whether it leads its own session and
// its arguments to $QUILL_PROBE_OUT, then ends with status 7.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "startup/bundle_migration.hpp"

int main(int argc, char** argv) {
  quill::startup::LinuxBundleSystem system;
  const std::vector<std::string> args(argv + 1, argv + argc);
  quill::startup::migrate_bundle_name(system);

  const char* out = std::getenv("QUILL_PROBE_OUT");
  if (!out) return 2;
  const std::string partial = std::string(out) + ".partial";
  {
    std::ofstream file(partial);
    file << system.executable_path().value_or("?") << '\n';
    file << (getsid(0) == getpid() ? "own session" : "shared session") << '\n';
    for (const auto& a : args) file << a << '\n';
  }
  std::rename(partial.c_str(), out);
  return 7;
}
