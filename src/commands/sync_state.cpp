/*
 * Reads the local history with progress shown, and words the identity and gap lines, escaping
 * control characters in the identity's text.
 */
#include "commands/sync_state.h"

#include <fmt/format.h>

#include "commands/progress_line.h"
#include "support/strings.h"

namespace quorvix::commands {

Result<collect::LocalHistory> ReadLocalHistory(const collect::CollectSettings& settings) {
  auto local = collect::ReadLocalHistory(settings, TerminalProgress());
  // Runs before the result is looked at, so a failed read clears the progress too.
  ClearProgress();
  return local;
}

std::string IdentityLine(const collect::RepositoryIdentity& identity) {
  // A source outranks a remote: when both are filled, the remote goes unmentioned.
  if (!identity.source.empty()) {
    return fmt::format("   Identity: {} (set by {})", EscapeControls(identity.address),
                       EscapeControls(identity.source));
  }
  if (identity.remote.empty()) {
    return fmt::format("   Identity: {} (path, no remote)", EscapeControls(identity.address));
  }
  return fmt::format("   Identity: {} (remote '{}')", EscapeControls(identity.address),
                     EscapeControls(identity.remote));
}

std::string GapLine(const collect::SyncPlan& plan) {
  // Lets callers pass a plan without a gap; the dereferences below need one.
  if (!plan.gap) return "";
  return fmt::format(
      "⚠️  The service holds {} commits but {} precede its last synced commit; push sends all {} — commits it "
      "already has are skipped.",
      plan.gap->held, plan.gap->expected, plan.positions.size());
}

}  // namespace quorvix::commands
