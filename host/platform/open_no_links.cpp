/*
 * Opens files through openat2 with resolve flags that the kernel enforces. open_no_links_at
 * refuses every symbolic link, open_beneath keeps resolution inside a folder, and open_no_links
 * starts from an absolute path. open_parent opens the holding folder with O_PATH and hands back
 * the last name apart. All go through open_resolving, which adds close-on-exec and retries after
 * EINTR.
 */
#include "platform/open_no_links.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>

namespace quill::platform {

namespace {

std::expected<unique_fd, int> open_resolving(int folder, const std::string& name, int flags, mode_t mode,
                                             std::uint64_t resolve) {
  open_how how{};
  // O_CLOEXEC is added to every open, so no descriptor passes to a program started with exec.
  how.flags = static_cast<unsigned>(flags | O_CLOEXEC);
  // openat2 refuses a mode that would go unused.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = resolve;
  // A signal that interrupts the call gives EINTR, and the same open is simply tried again.
  for (;;) {
    // The C library has no wrapper for openat2.
    long fd = syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
    if (fd >= 0) return unique_fd(static_cast<int>(fd));
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace

std::expected<unique_fd, int> open_no_links_at(int folder, const std::string& name, int flags, mode_t mode) {
  return open_resolving(folder, name, flags, mode, RESOLVE_NO_SYMLINKS);
}

std::expected<unique_fd, int> open_beneath(int folder, const std::string& name, int flags) {
  return open_resolving(folder, name, flags, 0, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
}

std::expected<unique_fd, int> open_no_links(const std::string& path, int flags, mode_t mode) {
  // A relative path is refused, because AT_FDCWD would resolve it against the current folder.
  if (!path.starts_with('/')) return std::unexpected(EINVAL);
  return open_no_links_at(AT_FDCWD, path, flags, mode);
}

std::expected<Entry, int> open_parent(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::unexpected(EINVAL);
  auto name = path.substr(slash + 1);
  // "/a" splits at 0 into folder "/" and name "a"; "/a/b/" gives folder "/a/b" and an empty name;
  // "/" gives folder "/" and an empty name. Each empty name becomes "." below.
  auto folder = open_no_links(slash == 0 ? "/" : path.substr(0, slash), O_PATH | O_DIRECTORY);
  if (!folder) return std::unexpected(folder.error());
  return Entry{std::move(*folder), name.empty() ? "." : std::move(name)};
}

}  // namespace quill::platform
