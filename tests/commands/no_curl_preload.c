// Preloaded into the binary under test, it stands for a system without libcurl:
// dlopen refuses any library of that name and passes every other call on.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

void* dlopen(const char* name, int flags) {
  static void* (*next)(const char*, int) = NULL;
  if (name != NULL && strstr(name, "libcurl") != NULL) return NULL;
  if (next == NULL) {
    void* found = dlsym(RTLD_NEXT, "dlopen");
    memcpy(&next, &found, sizeof next);  // POSIX's way past ISO C's object/function divide
  }
  return next(name, flags);
}
