#pragma once

#include <string>
#include <vector>

#include "support/error.h"

namespace quorvix::repo {

struct Remote {
  std::string name;
  // The `url` values in file order, then the `pushurl` values, each rewritten by
  // the longest matching `url.<base>.insteadOf`.
  std::vector<std::string> urls;
};

// The remotes of `admin_dir`/config, in the order their sections first appear.
// Only that file is read: no system or global configuration, and entries that
// come from files it includes are ignored. A missing file means no remotes; an
// unreadable or unparsable file, or an invalid `fetch` refspec, is an error.
Result<std::vector<Remote>> ListRemotes(const std::string& admin_dir);

}  // namespace quorvix::repo
