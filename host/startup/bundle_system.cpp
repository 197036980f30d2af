#include "startup/bundle_system.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace quill::startup {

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

bool LinuxBundleSystem::start_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  // Its own session, so it outlives this process and its terminal.
  bool ok = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID) == 0;
  pid_t pid;
  // glibc reports a failed exec here, so success means the program is running.
  ok = ok && posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attr);
  return ok;
}

void LinuxBundleSystem::exit(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace quill::startup
