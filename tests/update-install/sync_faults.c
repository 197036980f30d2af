// Preloaded into the install probe by its tests: every fsync fails (EIO), as
// on a disk that can no longer write.
#include <errno.h>

int fsync(int fd) {
  (void)fd;
  errno = EIO;
  return -1;
}
