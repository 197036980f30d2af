#pragma once
// Moving one item to the desktop's Bin (the freedesktop trash, through GIO).
#include <expected>
#include <string>

namespace quill::platform {

// Moves the item at `path` to the Bin. The failure is the system's own
// description of why it could not (it may or may not name the path).
std::expected<void, std::string> move_item_to_bin(const std::string& path);

}  // namespace quill::platform
