// Linked into the self-contained Linux build only (QUORVIX_SELF_CONTAINED). The
// static C++ runtime of the build machine (GCC 12 on glibc 2.36) calls two
// functions that older glibc releases lack: libgcc's unwinder _dl_find_object
// (glibc 2.35) and libstdc++'s std::random_device arc4random (glibc 2.36).
// Defined here, the executable binds neither to glibc, so it runs on glibc 2.34
// (RHEL 9, Ubuntu 22.04) and later; each does what glibc's does.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

struct find_object_search {
  uintptr_t address;
  struct dl_find_object* result;
  int found;
};

static int find_object_in(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct find_object_search* search = data;
  uintptr_t start = UINTPTR_MAX, end = 0, eh_frame = 0;
  int contains = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
    const uintptr_t from = info->dlpi_addr + ph->p_vaddr;
    if (ph->p_type == PT_LOAD) {
      const uintptr_t to = from + ph->p_memsz;
      if (from < start) start = from;
      if (to > end) end = to;
      if (search->address >= from && search->address < to) contains = 1;
    } else if (ph->p_type == PT_GNU_EH_FRAME) {
      eh_frame = from;
    }
  }
  if (!contains) return 0;
  search->result->dlfo_flags = 0;
  search->result->dlfo_map_start = (void*)start;
  search->result->dlfo_map_end = (void*)end;
  search->result->dlfo_link_map = NULL;  // libgcc reads the frame data only
  search->result->dlfo_eh_frame = (void*)eh_frame;
  search->found = 1;
  return 1;
}

// The object whose mapping holds `address`, and its exception-handling data
// (PT_GNU_EH_FRAME); -1 when no loaded object holds it.
int _dl_find_object(void* address, struct dl_find_object* result) {
  struct find_object_search search = {(uintptr_t)address, result, 0};
  dl_iterate_phdr(find_object_in, &search);
  return search.found ? 0 : -1;
}

// 32 random bits from the kernel; like glibc's, it never fails.
uint32_t arc4random(void) {
  uint32_t value;
  size_t have = 0;
  while (have < sizeof value) {
    ssize_t n = getrandom((char*)&value + have, sizeof value - have, 0);
    if (n > 0) {
      have += (size_t)n;
    } else if (n < 0 && errno != EINTR) {
      // Kernels before 3.17 have no getrandom.
      int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
      if (fd < 0) abort();
      while (have < sizeof value) {
        ssize_t r = read(fd, (char*)&value + have, sizeof value - have);
        if (r > 0) {
          have += (size_t)r;
        } else if (r == 0 || errno != EINTR) {
          abort();
        }
      }
      close(fd);
    }
  }
  return value;
}
