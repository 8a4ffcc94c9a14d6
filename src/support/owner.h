#pragma once

// Who owns a file, asked before a repository is trusted. The owner lookup is the
// platform's: user ids on POSIX systems; on Windows (owner SIDs) the check is not
// made yet and every path counts as the user's.

#include <string>
#include <string_view>

namespace quorvix {

// Whether the file at `path` (a symbolic link itself, not its target) belongs to
// the user running this process. As git decides it for root: a path owned by
// root is root's, and so is one owned by the user whose id `sudo_uid` holds
// (SUDO_UID, which sudo sets; ignored unless it is a whole decimal number), so
// that `sudo` run in one's own checkout works. False when the path cannot be
// examined.
bool OwnedByCurrentUser(const std::string& path, std::string_view sudo_uid);

}  // namespace quorvix
