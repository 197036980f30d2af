#pragma once
// File descriptors the host owns, in the same family as the GLib handles, and
// the writes they take.
#include <unistd.h>

#include <cstdint>
#include <span>

#include "core/handle.hpp"

namespace quill {

namespace detail {
inline void close_fd(int fd) { ::close(fd); }
}  // namespace detail

// An open descriptor, closed when it goes; -1 holds none.
using unique_fd = handle<int, detail::close_fd, -1>;

// Writes every byte, going on after interruptions. Gives errno, 0 when all went.
int write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace quill
