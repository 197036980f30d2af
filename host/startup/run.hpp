#pragma once

namespace quill::startup {

// The host's start-up. Never returns: the process ends when the application quits.
[[noreturn]] void run(int argc, char** argv);

}  // namespace quill::startup
