#include "platform/atomic_swap.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace quill::platform {

std::expected<void, std::error_code> exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The exchange also swaps a folder with a file; only folders are meant here.
  for (const auto* p : {&a, &b}) {
    struct stat st {};
    if (lstat(p->c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

}  // namespace quill::platform
