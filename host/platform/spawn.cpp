#include "platform/spawn.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quill::platform {
namespace {

std::expected<pid_t, std::string> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        bool own_session) {
  std::vector<char*> argv;
  std::string path = program.string();
  argv.push_back(path.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return pid;
}

class SystemSpawner : public Spawner {
 public:
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override {
    auto pid = start(program, args, true);
    if (!pid) return std::unexpected(pid.error());
    return {};
  }

  std::expected<int, std::string> run_and_wait(const std::filesystem::path& program,
                                               const std::vector<std::string>& args) override {
    auto pid = start(program, args, false);
    if (!pid) return std::unexpected(pid.error());
    int status = 0;
    while (waitpid(*pid, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
  }
};

}  // namespace

std::shared_ptr<Spawner> system_spawner() {
  static auto spawner = std::make_shared<SystemSpawner>();
  return spawner;
}

}  // namespace quill::platform
