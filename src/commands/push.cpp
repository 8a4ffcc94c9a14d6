#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/client.h"
#include "api/push_queue.h"
#include "collect/extract.h"
#include "collect/pull_request.h"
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
// accepted: the service then holds commits whose parents it lacks, one that
// records the last commit of a batch or the newest one points past the hole, and
// once it also holds other branches' commits its count no longer shows the hole:
// a plain push would never send what the hole holds.
constexpr size_t kBatchesInFlight = 1;
// A request's body at most 8 MiB: under what common front ends take by default
// (10 MB at some API gateways), and what bounds the memory of one request. A
// batch of 100 ordinary commits takes well under 1 MiB, so only batches of
// unusual records (huge messages, thousands of files) are split.
constexpr size_t kMaxRequestBytes = size_t{8} << 20;

void Line(cli::Command& cmd, std::string_view text) { Out(cmd) << text << '\n' << std::flush; }

// Leaves the service recording HEAD, `head` being its record, after a run whose
// last answer named `recorded`. A new look-up starts a new run for a service that
// records the first commit of one; HEAD's record alone is then first and last of
// its batch (and, as a rule, the newest). The service skips it: it holds it. A
// failure here loses nothing, so it is told and the push still succeeds; the
// next push only sends again what it cannot tell the service has.
void recordHead(cli::Command& cmd, const api::Client& client, const std::string& id, const collect::History& history,
                const models::Commit& head, std::string_view recorded) {
  if (collect::RecordsHead(history, recorded)) return;
  std::optional<Error> failed;
  if (auto again = client.GetRepository(id); !again) {
    failed = again.error();
  } else if (again->has_value() && collect::RecordsHead(history, (*again)->LastSyncCommit)) {
    return;
  } else if (auto answer = client.PushCommits(id, std::span(&head, 1),
                                              [&](const api::RetryNotice& n) { Line(cmd, RetryLine(n)); });
             !answer) {
    failed = answer.error();
  }
  if (failed) {
    Line(cmd, fmt::format("⚠️  Every commit was accepted, but the service could not be left recording HEAD as its "
                          "last synced commit ({}); the next push may send commits again, which the service skips.",
                          EscapeControls(failed->message())));
  }
}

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
  if (auto branch = collect::RefuseSyntheticMerge(local->history, settings.collect.ci_merge); !branch) {
    return Fail(branch.error());
  }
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
  // A commit-graph that lies about what is to be sent is dropped for the run: the
  // history is walked again from the objects, and the plan made again from it.
  if (!history.AgreesWithObjects(scanner.repo(), plan.positions, scanner.settings())) {
    Line(cmd, "⚠️  The commit-graph disagrees with the commits: reading the commits themselves instead");
    collect::CollectSettings objects_only = settings.collect;
    objects_only.discovery.commit_graph = false;
    auto again = ReadLocalHistory(objects_only);
    if (!again) return Fail(again.error());
    *local = std::move(*again);
    plan = collect::PlanSync(scanner.repo(), history, last_synced, held);
  }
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
  // HEAD comes last: its record is kept to end the run with (recordHead), beside
  // the commit the service's last answer says it records.
  std::optional<models::Commit> head;
  std::string recorded;
  api::PushEvents events;
  events.started = [&](size_t batch) {
    const size_t start = batch * kBatchSize;
    Line(cmd, fmt::format("⚙️  Processing commits {}-{} of {}...", start + 1, std::min(start + kBatchSize, n), n));
  };
  events.retrying = [&](size_t, const api::RetryNotice& notice) { Line(cmd, RetryLine(notice)); };
  events.accepted = [&](size_t, const api::PushCommitsResponse& answer) -> Status {
    Line(cmd, fmt::format("   ✓ Processed: {}, Skipped: {}", answer.CommitsProcessed, answer.CommitsSkipped));
    recorded = answer.LastCommitHash;
    if (!AddCount(pushed, answer.CommitsProcessed) || !AddCount(skipped, answer.CommitsSkipped)) {
      return Fail("failed to push commits: the service's counts of processed and skipped commits overflow",
                  ErrorCode::Corrupt);
    }
    return {};
  };
  size_t taken = 0;
  const api::BatchSource next = [&] {
    auto batch = batches.Next();
    if (batch && *batch && !(*batch)->empty() && (taken += (*batch)->size()) == n) head = (*batch)->back();
    return batch;
  };
  auto sent = api::PushBatches(client, repo.ID, next, events, kBatchesInFlight, kMaxRequestBytes);
  if (!sent) {
    const api::PushFailure& failure = sent.error();
    if (failure.stage == api::PushFailure::Stage::Report) return Fail(failure.error);
    // A request too large is refused again however often it is sent.
    const bool too_large = failure.error.http_status() == 413;
    if (failure.accepted_commits > 0 && !too_large) {
      // Parents go before children, so the service holds the ancestors of all it
      // holds: a plain push sends exactly the rest.
      Line(cmd, fmt::format("⚠️  {} of {} commits were accepted before this failure; run 'quorvix push' again "
                            "to send the rest (the service skips commits it already has).",
                            failure.accepted_commits, n));
    }
    // A batch whose records cannot all be built is not sent, nor anything after it.
    const bool extracting = failure.stage == api::PushFailure::Stage::Extract;
    return Fail(extracting ? "failed to extract commits" : "failed to push commits", failure.error);
  }

  if (head) recordHead(cmd, client, repo.ID, history, *head, recorded);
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
