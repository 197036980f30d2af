// Preloaded into the swap helper by its tests: the atomic exchange is refused
// (EINVAL), every rename onto the path in QUILL_FAIL_RENAME_ONTO fails (EIO)
// and one onto the path in QUILL_KILL_RENAME_ONTO ends the process (SIGKILL).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  if (flags & RENAME_EXCHANGE) {
    errno = EINVAL;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, unsigned int);
  *(void**)&real = dlsym(RTLD_NEXT, "renameat2"); /* POSIX's way around ISO C's cast rule */
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

int rename(const char* from, const char* to) {
  const char* onto = getenv("QUILL_FAIL_RENAME_ONTO");
  if (onto && strcmp(onto, to) == 0) {
    errno = EIO;
    return -1;
  }
  const char* killed_onto = getenv("QUILL_KILL_RENAME_ONTO");
  if (killed_onto && strcmp(killed_onto, to) == 0) raise(SIGKILL);
  int (*real)(const char*, const char*);
  *(void**)&real = dlsym(RTLD_NEXT, "rename");
  return real(from, to);
}
