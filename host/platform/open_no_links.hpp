#pragma once
// Opening a path that was tested, with the kernel refusing every symbolic link
// on the way: a folder swapped for a link after the test makes the open fail
// instead of leading somewhere else. Failures give errno: ELOOP when a link
// lies on the way (the last name included), ENOSYS when the kernel has no
// openat2 (Linux before 5.6). Descriptors are opened close-on-exec.
#include <sys/types.h>

#include <expected>
#include <string>

#include "core/fd.hpp"

namespace quill::platform {

// `path` absolute. `mode` counts only with O_CREAT.
std::expected<unique_fd, int> open_no_links(const std::string& path, int flags, mode_t mode = 0);
// `name` below the open folder `folder`.
std::expected<unique_fd, int> open_no_links_at(int folder, const std::string& name, int flags, mode_t mode = 0);

// `name` below the open folder `folder`, following links only while they stay
// below it: one leading out (by "..", an absolute target or a /proc link)
// fails with EXDEV (ELOOP for /proc links), one leading nowhere with ENOENT.
std::expected<unique_fd, int> open_beneath(int folder, const std::string& name, int flags);

// An entry named by its folder, held open, and its own name: for the *at
// calls that act on the entry itself, a link included.
struct Entry {
  unique_fd folder;
  std::string name;
};
// The folder holding absolute `path` opened the same way (O_PATH). The root
// folder is its own entry ".".
std::expected<Entry, int> open_parent(const std::string& path);

}  // namespace quill::platform
