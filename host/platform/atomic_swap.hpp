#pragma once
// Swapping two folders in one step (renameat2 with RENAME_EXCHANGE).
#include <expected>
#include <filesystem>
#include <system_error>

namespace quill::platform {

// Both paths must name folders (links are not followed); otherwise ENOTDIR.
// Across file systems the system refuses with EXDEV.
std::expected<void, std::error_code> exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quill::platform
