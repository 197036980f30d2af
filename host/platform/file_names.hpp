#pragma once
// How many names a file has. Windows partitions mounted through ntfs-3g
// count a file's DOS short name ("ALONGN~1.TXT", made for a long name in the
// same folder) as a second link; it is no second place the file can be
// reached from.
#include <sys/stat.h>

namespace quill::platform {

// The names of the file open as `fd` (`info` is its fstat): st_nlink, less
// one for a DOS short name on an ntfs-3g volume.
nlink_t real_names(int fd, const struct stat& info);

}  // namespace quill::platform
