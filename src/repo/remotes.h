#pragma once

#include <string>
#include <vector>

#include "repo/config_file.h"
#include "support/error.h"

namespace quorvix::repo {

struct Remote {
  std::string name;
  // The `url` values in file order, then the `pushurl` values, each rewritten by
  // the longest matching `url.<base>.insteadOf`.
  std::vector<std::string> urls;
};

// The remotes of `admin_dir`/config, in the order their sections first appear.
// Only that file is read: no system or global configuration, and no file that it
// includes is opened. A missing file means no remotes; an unreadable or
// unparsable file, or an invalid `fetch` refspec, is an error.
Result<std::vector<Remote>> ListRemotes(const std::string& admin_dir);

// The same from configuration entries already read.
Result<std::vector<Remote>> RemotesFromConfig(const std::vector<ConfigEntry>& entries);

}  // namespace quorvix::repo
