#include "platform/file_names.hpp"

#include <sys/vfs.h>
#include <sys/xattr.h>

namespace quill::platform {
namespace {

// ntfs-3g runs in user space; the kernel reports its volumes as FUSE.
constexpr long fuse_magic = 0x65735546;

}  // namespace

nlink_t real_names(int fd, const struct stat& info) {
  if (info.st_nlink < 2) return info.st_nlink;
  struct statfs volume {};
  if (fstatfs(fd, &volume) != 0 || volume.f_type != fuse_magic) return info.st_nlink;
  // ntfs-3g's view of the DOS name; other volumes have no such attribute.
  if (fgetxattr(fd, "system.ntfs_dos_name", nullptr, 0) <= 0) return info.st_nlink;
  return info.st_nlink - 1;
}

}  // namespace quill::platform
