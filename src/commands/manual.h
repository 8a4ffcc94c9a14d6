#pragma once

#include <string>

#include "cli/manpage.h"

namespace quorvix::commands {

// What the manual page says beyond the command tree: configuration, exit
// status, examples. `date` goes into the page's footer.
cli::ManPageInfo ManualPageInfo(std::string date);

}  // namespace quorvix::commands
