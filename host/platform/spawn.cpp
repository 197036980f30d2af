#include "platform/spawn.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fd.hpp"
#include "platform/descriptors.hpp"

extern char** environ;

namespace quill::platform {
namespace {

std::string system_message(int code) { return std::strerror(code); }

// fork and exec rather than posix_spawn: the child must get back the
// descriptor limit the host was started with before it runs anything, and
// posix_spawn has no such step. Everything the child needs is made before
// the fork; after it, only async-signal-safe calls. `output` becomes its
// standard output when not -1. An exec failure comes back through a pipe.
std::expected<pid_t, std::string> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        bool own_session, int output = -1) {
  std::vector<char*> argv;
  std::string path = program.string();
  argv.push_back(path.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_message(errno));
  unique_fd report_read(fds[0]), report_write(fds[1]);
  const int report = report_write.get();
  pid_t pid = fork();
  if (pid < 0) return std::unexpected(system_message(errno));
  if (pid == 0) {
    restore_descriptor_limit_in_child();
    int error = 0;
    if (own_session && setsid() < 0) error = errno;
    if (!error && output >= 0 && dup2(output, STDOUT_FILENO) < 0) error = errno;
    if (!error) {
      execve(path.c_str(), argv.data(), environ);
      error = errno;
    }
    while (write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
  }
  report_write.reset();
  int error = 0;
  ssize_t n;
  while ((n = read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == sizeof error) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(system_message(error));
  }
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
    auto pid = start(program, args, false, write_end.get());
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
