/*
 * Routes handler output through the command's own stream; Print adds no flush.
 */
#include "commands/handlers.h"

namespace quorvix::commands {

std::ostream& Out(const cli::Command& cmd) { return cmd.Out(); }

void Print(const cli::Command& cmd, std::string_view text) { cmd.Out() << text; }

}  // namespace quorvix::commands
