#pragma once
// The host's open-file limit. Desktops start programs with a soft limit of
// 1,024 descriptors; the web engine ends the process when it meets "Too many
// open files". So the host raises its soft limit to the hard one at start,
// keeps a reserve that no page call may take, and gives the programs it
// starts the limit it was started with (many still use select(), which
// breaks past 1,024).
#include <cstddef>

namespace quill::platform {

// Descriptors the host keeps for itself and the web engine.
inline constexpr std::size_t descriptor_reserve = 64;

// Raises the soft limit to the hard one and remembers the old soft limit for
// children. Called once at start, before any thread is started.
void raise_descriptor_limit();

// In a child between fork and exec (async-signal-safe): puts back the soft
// limit the host was started with, when it raised its own.
void restore_descriptor_limit_in_child();

// True while more than `reserve` descriptors are free below the soft limit.
// Calls that would keep a descriptor ask first and are refused otherwise.
bool descriptors_to_spare(std::size_t reserve = descriptor_reserve);

}  // namespace quill::platform
