#include "commands/handlers.h"

namespace quorvix::commands {

bool BoolFlag(const cli::Command& cmd, std::string_view name) {
  auto value = cmd.Flags().GetBool(name);
  return value.has_value() && *value;
}

std::ostream& Out(const cli::Command& cmd) { return cmd.Out(); }

void Print(const cli::Command& cmd, std::string_view text) { cmd.Out() << text; }

}  // namespace quorvix::commands
