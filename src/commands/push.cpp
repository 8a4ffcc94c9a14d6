#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "api/client.h"
#include "collect/extract.h"
#include "collect/sync_plan.h"
#include "commands/configuration.h"
#include "commands/handlers.h"
#include "commands/sync_state.h"
#include "config/config.h"
#include "support/checked.h"
#include "support/strings.h"

namespace quorvix::commands {

namespace {

constexpr size_t kBatchSize = 100;
// Computed batches waiting for the upload: enough to keep the upload busy.
constexpr size_t kBatchesAhead = 2;

void Line(cli::Command& cmd, std::string_view text) { Out(cmd) << text << '\n' << std::flush; }

}  // namespace

// Uploads the history of the repository in the working directory. The service
// alone keeps the synchronisation state; nothing is written locally.
Status RunPush(cli::Command& cmd, const Settings& settings, const PushOptions& options) {
  const bool force = options.force;
  Line(cmd, "📤 Pushing repository data to Quorvix Cloud...");
  if (options.verbose) Out(cmd) << DescribeConfiguration(settings.config) << std::flush;
  if (force) Line(cmd, "⚠️  Force mode: Re-uploading all data");

  const config::Config& cfg = settings.config;
  if (cfg.AuthToken.empty()) {
    return Fail("API token not configured. Please set QUORVIX_TOKEN environment variable or run 'quorvix init'",
                ErrorCode::Usage);
  }
  if (auto usable = api::CheckToken(cfg.AuthToken, cfg.TokenSource); !usable) return Fail(usable.error());
  api::Client client = settings.service_client(cmd, settings);

  auto local = ReadLocalHistory(settings.collect);
  if (!local) return Fail(local.error());
  const collect::Scanner& scanner = local->scanner;
  const collect::History& history = local->history;
  const models::Repository& repo = local->repo;
  Line(cmd, fmt::format("📁 Repository: {}", EscapeControls(repo.Name)));
  Line(cmd, fmt::format("🔑 Repository ID: {}", repo.ID));
  if (options.verbose) Line(cmd, IdentityLine(local->identity));

  auto existing = client.GetRepository(repo.ID);
  if (!existing) return Fail("failed to check repository status", existing.error());

  std::string last_synced;
  int64_t held = 0;
  if (existing->has_value()) {
    Line(cmd, "✅ Repository already registered");
    last_synced = (*existing)->LastSyncCommit;
    held = (*existing)->TotalCommits;
    if (!last_synced.empty() && !force) {
      Line(cmd, fmt::format("📌 Last synced commit: {}", EscapeControls(last_synced.substr(0, 7))));
    }
    if (force) {
      Line(cmd, "⚠️  Force mode: Will re-upload all commits");
      last_synced.clear();
    }
  } else {
    if (auto whole = collect::RequireWholeHistory(scanner.repo(), history, nullptr); !whole) return Fail(whole.error());
    auto record = collect::RegistrationRecord(*local);
    if (!record) return Fail(record.error());
    Line(cmd, "📝 Registering repository with Quorvix Cloud...");
    auto registered = client.RegisterRepository(*record);
    if (!registered) return Fail("failed to register repository", registered.error());
    Line(cmd, "✅ Repository registered");
  }

  collect::SyncPlan plan = collect::PlanSync(scanner.repo(), history, last_synced, held);
  if (plan.gap) Line(cmd, GapLine(plan));
  const bool incremental = !last_synced.empty() && !plan.gap;
  Line(cmd,
       incremental ? "🔍 Extracting new commits since last sync..." : "🔍 Extracting all commits from repository...");
  std::vector<size_t> positions = std::move(plan.positions);
  if (positions.empty()) {
    Line(cmd, incremental ? "✅ Already up to date! No new commits to push." : "⚠️  No commits found in repository");
    return {};
  }
  if (auto whole = collect::RequireWholeHistory(scanner.repo(), history, &positions); !whole)
    return Fail(whole.error());
  auto extraction = collect::Extraction::Plan(scanner.repo(), history, std::move(positions), scanner.settings());
  if (!extraction) return Fail("failed to extract commits", extraction.error());

  const size_t n = extraction->size();
  Line(cmd, fmt::format("📊 Found {} commits to push", n));

  // Records are computed a few batches ahead of the upload, never all at once.
  collect::BatchStream batches(*extraction, kBatchSize, kBatchesAhead);
  int64_t pushed = 0;
  int64_t skipped = 0;
  size_t accepted = 0;
  for (size_t start = 0; start < n; start += kBatchSize) {
    const size_t end = std::min(start + kBatchSize, n);
    Line(cmd, fmt::format("⚙️  Processing commits {}-{} of {}...", start + 1, end, n));
    auto partial = [&] {
      if (accepted > 0) {
        Line(cmd, fmt::format("⚠️  {} of {} commits were accepted before this failure; run 'quorvix push -f' "
                              "to send the rest (the service skips commits it already has).",
                              accepted, n));
      }
    };
    // A batch whose records cannot all be built is not sent, nor anything after it.
    std::optional<Result<std::vector<models::Commit>>> batch = batches.Next();
    if (!*batch) {
      partial();
      return Fail("failed to extract commits", batch->error());
    }
    auto answer = client.PushCommits(repo.ID, **batch);
    if (!answer) {
      partial();
      return Fail("failed to push commits", answer.error());
    }
    Line(cmd, fmt::format("   ✓ Processed: {}, Skipped: {}", answer->CommitsProcessed, answer->CommitsSkipped));
    accepted = end;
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
