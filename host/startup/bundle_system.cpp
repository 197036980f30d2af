#include "startup/bundle_system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/spawn.hpp"

namespace quill::startup {

// Read here rather than through platform::running_executable(), which keeps
// its first answer: after a rename that answer must be the new path.
std::optional<std::string> LinuxBundleSystem::executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    // Possibly cut short: try again with more room.
    buffer.resize(buffer.size() * 2);
  }
}

bool LinuxBundleSystem::exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool LinuxBundleSystem::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool LinuxBundleSystem::start_detached(const std::string& program) {
  return platform::system_spawner()->start_detached(program, {}).has_value();
}

void LinuxBundleSystem::exit(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace quill::startup
