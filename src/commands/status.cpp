#include "commands/handlers.h"

namespace quorvix::commands {

// The service is not asked yet: the values are fixed.
Status RunStatus(cli::Command& cmd, const std::vector<std::string>&) {
  Print(cmd, "📊 Repository Status:\n");
  Print(cmd, "   Last Sync: (not synced)\n");
  Print(cmd, "   Commits Synced: 0\n");
  Print(cmd, "   Pending Commits: (calculating...)\n");
  return {};
}

}  // namespace quorvix::commands
