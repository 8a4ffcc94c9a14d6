#include "commands/sync_state.h"

#include "commands/handlers.h"
#include "commands/progress.h"
#include "support/uuid.h"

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
  models::Repository repo = scanner->Describe(*history);
  repo.ID = UuidV5Url(repo.Path);
  return LocalHistory{std::move(*scanner), std::move(*history), std::move(repo)};
}

std::vector<size_t> PendingPositions(const LocalHistory& local, std::string_view last_synced) {
  // Everything reachable from HEAD that the last synced commit does not already
  // contain: commits merged in from branches begun before the last sync included.
  return local.history.After(local.scanner.repo(), last_synced);
}

}  // namespace quorvix::commands
