#pragma once
// The `move_to_trash` command: moves one pattern or block file of the library
// folder to the Bin, after checking where it really lies and what it is.
#include <string>
#include <string_view>

#include "commands/replies.hpp"

namespace quill::commands {

// `path` exactly as the page sent it. Every failure before the move leaves the
// file system untouched.
EmptyResult move_to_trash(const std::string& path);

// The message of a move to the Bin that failed: names the resolved path and
// carries the system's description on one line.
std::string trash_error_text(std::string_view resolved_path, std::string_view description);

}  // namespace quill::commands
