#include "platform/descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "core/fd.hpp"

namespace quill::platform {
namespace {

// The soft limit the host was started with; set once, before any thread.
std::atomic<bool> raised = false;
rlimit started_with{};

// Descriptors open now, counted from /proc/self/fd (the folder's own
// descriptor left out); none when even that one can't be opened.
long open_descriptors() {
  unique_fd folder(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return -1;
  long count = 0;
  alignas(8) char buffer[8192];
  for (;;) {
    auto n = syscall(SYS_getdents64, folder.get(), buffer, sizeof buffer);
    if (n < 0) return -1;
    if (n == 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      if (entry->d_name[0] != '.') ++count;
      at += entry->d_reclen;
    }
  }
  return count - 1;
}

}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlimit before = limit;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  started_with = before;
  raised = true;
}

void restore_descriptor_limit_in_child() {
  if (raised) setrlimit(RLIMIT_NOFILE, &started_with);
}

bool descriptors_to_spare(std::size_t reserve) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const long open = open_descriptors();
  if (open < 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY) return true;
  return limit.rlim_cur > static_cast<rlim_t>(open) + reserve;
}

}  // namespace quill::platform
