#include "support/owner.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace quorvix {

#ifdef _WIN32

// The comparison of owner SIDs belongs to the Windows platform layer; until it
// exists, Windows builds make no ownership check.
bool OwnedByCurrentUser(const std::string&, std::string_view) { return true; }

#else

bool OwnedByCurrentUser(const std::string& path, std::string_view sudo_uid) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  uid_t uid = ::geteuid();
  if (uid == 0) {
    if (st.st_uid == 0) return true;
    // git's reading of SUDO_UID, strtoul's leniency included.
    if (!sudo_uid.empty()) {
      std::string text(sudo_uid);
      char* end = nullptr;
      errno = 0;
      unsigned long id = std::strtoul(text.c_str(), &end, 10);
      if (*end == '\0' && errno == 0) uid = static_cast<uid_t>(id);
    }
  }
  return st.st_uid == uid;
}

#endif

}  // namespace quorvix
