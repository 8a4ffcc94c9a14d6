#include "commands/handlers.h"

#include <cstdlib>

#include "collect/parallel.h"

namespace quorvix::commands {

bool BoolFlag(const cli::Command& cmd, std::string_view name) {
  auto value = cmd.Flags().GetBool(name);
  return value.has_value() && *value;
}

collect::CollectSettings CollectSettingsFromEnvironment() {
  collect::CollectSettings settings;
  const char* threads = std::getenv("QUORVIX_THREADS");
  settings.threads = collect::WorkerThreads(threads != nullptr ? threads : "");
  return settings;
}

std::ostream& Out(const cli::Command& cmd) { return cmd.Out(); }

void Print(const cli::Command& cmd, std::string_view text) { cmd.Out() << text; }

}  // namespace quorvix::commands
