#include "platform/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fd.hpp"

extern char** environ;

namespace quill::platform {
namespace {

std::string system_message(int code) { return std::strerror(code); }

std::expected<pid_t, std::string> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        bool own_session, const posix_spawn_file_actions_t* actions = nullptr) {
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
  int rc = posix_spawn(&pid, path.c_str(), actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(system_message(rc));
  return pid;
}

std::expected<int, std::string> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(system_message(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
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
    return wait_for(*pid);
  }

  std::expected<Finished, std::string> run_and_read(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args) override {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_message(errno));
    unique_fd read_end(fds[0]), write_end(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    auto pid = start(program, args, false, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (!pid) return std::unexpected(pid.error());
    // Only the child holds the write end now, so reading ends when it does.
    write_end.reset();

    Finished finished;
    char buffer[4096];
    for (;;) {
      ssize_t n = read(read_end.get(), buffer, sizeof buffer);
      if (n > 0) {
        finished.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    auto status = wait_for(*pid);
    if (!status) return std::unexpected(status.error());
    finished.status = *status;
    return finished;
  }
};

}  // namespace

std::shared_ptr<Spawner> system_spawner() {
  static auto spawner = std::make_shared<SystemSpawner>();
  return spawner;
}

}  // namespace quill::platform
