#include "commands/sync_state.h"

#include <fmt/format.h>

#include "commands/handlers.h"
#include "commands/progress.h"
#include "support/strings.h"

namespace quorvix::commands {

Result<LocalHistory> ReadLocalHistory(const collect::CollectSettings& settings) {
  auto scanner = collect::Scanner::NewScanner("", settings);
  if (!scanner) return Fail("failed to create scanner", scanner.error());
  // The one walk of the run: it gives the commits to send and counts the ancestry
  // the service's count is checked against, and a repository that cannot be read
  // fails here, before any request. Trees and parents are all it reads, from the
  // commit-graph where there is one.
  scanner->SetProgress(TerminalProgress());
  auto history = scanner->WalkLinksFromHead("failed to iterate commits");
  ClearProgress();
  scanner->SetProgress(nullptr);  // push's batch lines tell the upload's progress
  if (!history) return Fail("failed to get repository info", history.error());
  collect::RepositoryIdentity identity = scanner->Identify();
  models::Repository repo = scanner->Describe();
  return LocalHistory{std::move(*scanner), std::move(*history), std::move(identity), std::move(repo)};
}

Result<models::Repository> RegistrationRecord(LocalHistory& local) {
  if (auto read = local.history.ReadAuthorSpan(local.scanner.repo()); !read) {
    return Fail("failed to get repository info", Error::Wrap("failed to iterate commits", read.error()));
  }
  return local.scanner.Describe(local.history);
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
