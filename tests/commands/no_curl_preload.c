// Preloaded into the binary under test, it stands for a system without libcurl:
// dlopen refuses any library of that name and passes every other call on.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

void* dlopen(const char* name, int flags) {
  static void* (*next)(const char*, int) = NULL;
  if (name != NULL && strstr(name, "libcurl") != NULL) return NULL;
  if (next == NULL) next = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  return next(name, flags);
}
