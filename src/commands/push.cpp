#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "api/client.h"
#include "commands/handlers.h"
#include "commands/progress.h"
#include "commands/service_client.h"
#include "config/config.h"
#include "collect/scanner.h"
#include "support/uuid.h"

namespace quorvix::commands {

namespace {

constexpr size_t kBatchSize = 100;

void Line(cli::Command& cmd, std::string_view text) { Out(cmd) << text << '\n' << std::flush; }

}  // namespace

// Uploads the history of the repository in the working directory. The service
// alone keeps the synchronisation state; nothing is written locally.
Status RunPush(cli::Command& cmd, const std::vector<std::string>&) {
  const bool force = BoolFlag(cmd, "force");
  Line(cmd, "📤 Pushing repository data to Quorvix Cloud...");
  if (force) Line(cmd, "⚠️  Force mode: Re-uploading all data");

  const config::Config& cfg = config::CurrentConfig();
  if (cfg.AuthToken.empty()) {
    return Fail("API token not configured. Please set QUORVIX_TOKEN environment variable or run 'quorvix init'");
  }
  api::Client client = NewServiceClient(cmd, cfg);

  auto scanner = collect::Scanner::NewScanner("");
  if (!scanner) return Fail("failed to create scanner", scanner.error());
  auto repo = scanner->GetRepositoryInfo();
  if (!repo) return Fail("failed to get repository info", repo.error());

  repo->ID = UuidV5Url(repo->Path);
  Line(cmd, fmt::format("📁 Repository: {}", repo->Name));
  Line(cmd, fmt::format("🔑 Repository ID: {}", repo->ID));

  auto existing = client.GetRepository(repo->ID);
  if (!existing) return Fail("failed to check repository status", existing.error());

  std::string last_synced;
  if (existing->has_value()) {
    Line(cmd, "✅ Repository already registered");
    last_synced = (*existing)->LastSyncCommit;
    if (!last_synced.empty() && !force) {
      Line(cmd, fmt::format("📌 Last synced commit: {}", last_synced.substr(0, 7)));
    }
    if (force) {
      Line(cmd, "⚠️  Force mode: Will re-upload all commits");
      last_synced.clear();
    }
  } else {
    Line(cmd, "📝 Registering repository with Quorvix Cloud...");
    auto registered = client.RegisterRepository(*repo);
    if (!registered) return Fail("failed to register repository", registered.error());
    Line(cmd, "✅ Repository registered");
  }

  scanner->SetProgress(TerminalProgress());
  Result<std::vector<models::Commit>> commits;
  if (!last_synced.empty()) {
    Line(cmd, "🔍 Extracting new commits since last sync...");
    commits = scanner->ExtractCommitsAfter(last_synced);
  } else {
    Line(cmd, "🔍 Extracting all commits from repository...");
    commits = scanner->ExtractAllCommits();
  }
  ClearProgress();
  if (!commits) return Fail("failed to extract commits", commits.error());

  const size_t n = commits->size();
  if (n == 0) {
    Line(cmd, last_synced.empty() ? "⚠️  No commits found in repository"
                                  : "✅ Already up to date! No new commits to push.");
    return {};
  }
  Line(cmd, fmt::format("📊 Found {} commits to push", n));

  int64_t pushed = 0;
  int64_t skipped = 0;
  for (size_t start = 0; start < n; start += kBatchSize) {
    const size_t end = std::min(start + kBatchSize, n);
    Line(cmd, fmt::format("⚙️  Processing commits {}-{} of {}...", start + 1, end, n));
    auto answer = client.PushCommits(repo->ID, std::span<const models::Commit>(*commits).subspan(start, end - start));
    if (!answer) return Fail("failed to push commits", answer.error());
    Line(cmd, fmt::format("   ✓ Processed: {}, Skipped: {}", answer->CommitsProcessed, answer->CommitsSkipped));
    if (!AddCount(pushed, answer->CommitsProcessed) || !AddCount(skipped, answer->CommitsSkipped)) {
      return Fail("failed to push commits: the service's counts of processed and skipped commits overflow",
                  ErrorCode::Corrupt);
    }
  }

  Line(cmd, "");
  Line(cmd, "✅ Successfully pushed to Quorvix Cloud");
  Line(cmd, "📈 Summary:");
  Line(cmd, fmt::format("   Total Commits: {}", n));
  Line(cmd, fmt::format("   Pushed: {}", pushed));
  Line(cmd, fmt::format("   Skipped (duplicates): {}", skipped));
  Line(cmd, fmt::format("🌐 View analytics at: {}", config::kWebAppURL));
  return {};
}

}  // namespace quorvix::commands
