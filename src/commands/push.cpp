#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "api/client.h"
#include "api/push_queue.h"
#include "collect/extract.h"
#include "collect/sync_plan.h"
#include "commands/configuration.h"
#include "commands/handlers.h"
#include "commands/service_client.h"
#include "commands/sync_state.h"
#include "config/config.h"
#include "support/checked.h"
#include "support/strings.h"

namespace quorvix::commands {

namespace {

constexpr size_t kBatchSize = 100;
// Computed batches waiting for the upload: enough that the upload never waits
// on the computing while the service answers.
constexpr size_t kBatchesAhead = 4;
// One request at a time. With more in flight, a batch after a refused one can be
// accepted: a service that records its last synced commit from the last batch it
// accepted then points past the missing batch, its count of held commits no
// longer shows the hole, and a plain push never sends what the hole holds.
constexpr size_t kBatchesInFlight = 1;

void Line(cli::Command& cmd, std::string_view text) { Out(cmd) << text << '\n' << std::flush; }

}  // namespace

// Uploads the history of the repository in the working directory. The service
// alone keeps the synchronisation state; nothing is written locally.
Status RunPush(cli::Command& cmd, const Settings& settings, const PushOptions& options) {
  const bool force = options.force;
  Line(cmd, "📤 Pushing repository data to Quorvix Cloud...");
  if (options.verbose) Out(cmd) << DescribeConfiguration(settings.config, settings.proxy) << std::flush;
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
  api::PushEvents events;
  events.started = [&](size_t batch) {
    const size_t start = batch * kBatchSize;
    Line(cmd, fmt::format("⚙️  Processing commits {}-{} of {}...", start + 1, std::min(start + kBatchSize, n), n));
  };
  events.retrying = [&](size_t, const api::RetryNotice& notice) { Line(cmd, RetryLine(notice)); };
  events.accepted = [&](size_t, const api::PushCommitsResponse& answer) -> Status {
    Line(cmd, fmt::format("   ✓ Processed: {}, Skipped: {}", answer.CommitsProcessed, answer.CommitsSkipped));
    if (!AddCount(pushed, answer.CommitsProcessed) || !AddCount(skipped, answer.CommitsSkipped)) {
      return Fail("failed to push commits: the service's counts of processed and skipped commits overflow",
                  ErrorCode::Corrupt);
    }
    return {};
  };
  const api::BatchSource next = [&] { return batches.Next(); };
  auto sent = api::PushBatches(client, repo.ID, next, events, kBatchesInFlight);
  if (!sent) {
    const api::PushFailure& failure = sent.error();
    if (failure.stage == api::PushFailure::Stage::Report) return Fail(failure.error);
    // A request too large is refused again however often it is sent.
    const bool too_large = failure.error.http_status() == 413;
    if (failure.accepted_commits > 0 && !too_large) {
      Line(cmd, fmt::format("⚠️  {} of {} commits were accepted before this failure; run 'quorvix push -f' "
                            "to send the rest (the service skips commits it already has).",
                            failure.accepted_commits, n));
    }
    // A batch whose records cannot all be built is not sent, nor anything after it.
    const bool extracting = failure.stage == api::PushFailure::Stage::Extract;
    return Fail(extracting ? "failed to extract commits" : "failed to push commits", failure.error);
  }

  Line(cmd, "");
  Line(cmd, "✅ Successfully pushed to Quorvix Cloud");
  Line(cmd, "📈 Summary:");
  Line(cmd, fmt::format("   Total Commits: {}", n));
  Line(cmd, fmt::format("   Pushed: {}", pushed));
  Line(cmd, fmt::format("   Skipped (duplicates): {}", skipped));
  if (const std::string analytics = AnalyticsURL(cfg); !analytics.empty()) {
    Line(cmd, fmt::format("🌐 View analytics at: {}", EscapeControls(analytics)));
  }
  return {};
}

}  // namespace quorvix::commands
