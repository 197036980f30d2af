#include "platform/folder_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fd.hpp"

namespace quill::platform {

std::expected<FolderListing, int> FolderListing::of(int folder) {
  // The directory stream takes the descriptor it is given: a copy of the caller's.
  unique_fd copy(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!copy) return std::unexpected(errno);
  DIR* dir = fdopendir(copy.get());
  if (!dir) return std::unexpected(errno);  // read before the copy closes
  copy.release();
  // The copy shares the read position of any earlier listing.
  rewinddir(dir);
  return FolderListing(dir);
}

std::expected<const dirent*, int> FolderListing::next() {
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir_.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(errno);
      return nullptr;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return entry;
  }
}

unsigned char FolderListing::type(const dirent& entry) const {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct stat info {};
  if (fstatat(dirfd(dir_.get()), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return IFTODT(info.st_mode);
}

}  // namespace quill::platform
