#include "commands/sync_state.h"

#include <fmt/format.h>

#include "commands/handlers.h"
#include "commands/progress.h"
#include "support/strings.h"

namespace quorvix::commands {

Result<LocalHistory> ReadLocalHistory(const collect::CollectSettings& settings) {
  auto scanner = collect::Scanner::NewScanner("", settings);
  if (!scanner) return Fail("failed to create scanner", scanner.error());
  // The one walk of the run: it gives the registration's dates and the commits to
  // send, and a repository that cannot be read fails here, before any request.
  scanner->SetProgress(TerminalProgress());
  auto history = scanner->WalkFromHead("failed to iterate commits");
  ClearProgress();
  scanner->SetProgress(nullptr);  // push's batch lines tell the upload's progress
  if (!history) return Fail("failed to get repository info", history.error());
  collect::RepositoryIdentity identity = scanner->Identify();
  models::Repository repo = scanner->Describe(*history);
  return LocalHistory{std::move(*scanner), std::move(*history), std::move(identity), std::move(repo)};
}

std::string IdentityLine(const collect::RepositoryIdentity& identity) {
  if (identity.remote.empty()) {
    return fmt::format("   Identity: {} (path, no remote)", EscapeControls(identity.address));
  }
  return fmt::format("   Identity: {} (remote '{}')", EscapeControls(identity.address),
                     EscapeControls(identity.remote));
}

std::string GapLine(const collect::SyncPlan& plan) {
  if (!plan.gap) return "";
  return fmt::format(
      "⚠️  The service holds {} commits but {} precede its last synced commit; push sends all {} — commits it "
      "already has are skipped.",
      plan.gap->held, plan.gap->expected, plan.positions.size());
}

}  // namespace quorvix::commands
