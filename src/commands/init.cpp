#include "commands/handlers.h"

namespace quorvix::commands {

// Only announces; the repository needs no preparation of its own.
Status RunInit(cli::Command& cmd, const std::vector<std::string>&) {
  Print(cmd, "🚀 Initializing Quorvix tracking...\n");
  Print(cmd, "✅ Repository initialized for Quorvix tracking\n");
  return {};
}

}  // namespace quorvix::commands
