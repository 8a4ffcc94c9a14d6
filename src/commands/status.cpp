#include <optional>
#include <string>

#include <fmt/format.h>

#include "api/client.h"
#include "collect/pull_request.h"
#include "collect/sync_plan.h"
#include "commands/handlers.h"
#include "commands/sync_state.h"
#include "config/config.h"
#include "support/instant.h"
#include "support/strings.h"

namespace quorvix::commands {

namespace {

void Line(cli::Command& cmd, std::string_view text) { Out(cmd) << text << '\n' << std::flush; }

// "2026-12-17 09:15:56 UTC": the service's instant on one clock for everyone.
std::string utcText(const Instant& t) {
  const CivilTime c = t.InUtc();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// The block when the service could not be asked: only the pending count can be
// told, counted against nothing synced.
void printUnknownSync(cli::Command& cmd, size_t pending) {
  Line(cmd, "📊 Repository Status:");
  Line(cmd, fmt::format("   Pending Commits: {} (all commits from HEAD; sync state unknown)", pending));
}

}  // namespace

// The service's view of the repository in the working directory beside what a
// plain push would send now; the same walk and ancestry as push, no statistics.
Status RunStatus(cli::Command& cmd, const Settings& settings, const StatusOptions&) {
  const config::Config& cfg = settings.config;
  auto local = ReadLocalHistory(settings.collect);
  if (!local) return Fail(local.error());
  const models::Repository& repo = local->repo;
  const size_t reachable = local->history.size();
  Line(cmd, fmt::format("📁 Repository: {}", EscapeControls(repo.Name)));
  Line(cmd, fmt::format("🔑 Repository ID: {}", repo.ID));
  Line(cmd, IdentityLine(local->identity));
  // What push would refuse is told, and the counts still shown.
  if (auto branch = collect::RefuseSyntheticMerge(local->history, settings.collect.ci_merge); !branch) {
    cmd.Err() << "⚠️  push refuses this checkout: " << branch.error().message() << "\n" << std::flush;
  }

  if (cfg.AuthToken.empty()) {
    printUnknownSync(cmd, reachable);
    cmd.Err() << "⚠️  API token not configured: Last Sync and Commits Synced are unknown and every commit "
                 "counts as pending. Please set QUORVIX_TOKEN environment variable or run 'quorvix init'\n"
              << std::flush;
    return {};
  }

  if (auto usable = api::CheckToken(cfg.AuthToken, cfg.TokenSource); !usable) return Fail(usable.error());
  api::Client client = settings.service_client(cmd, settings);
  auto existing = client.GetRepository(repo.ID);
  if (!existing) {
    printUnknownSync(cmd, reachable);
    return Fail("failed to check repository status", existing.error());
  }

  if (!existing->has_value()) {
    Line(cmd, "📝 Repository not registered with Quorvix Cloud (run 'quorvix push' to register it)");
    Line(cmd, "📊 Repository Status:");
    Line(cmd, "   Last Sync: (not synced)");
    Line(cmd, "   Commits Synced: 0");
    Line(cmd, fmt::format("   Pending Commits: {}", reachable));
    return {};
  }

  const api::RepositoryResponse& record = **existing;
  const collect::SyncPlan plan =
      collect::PlanSync(local->scanner.repo(), local->history, record.LastSyncCommit, record.TotalCommits);
  Line(cmd, "📊 Repository Status:");
  if (record.LastSyncCommit.empty()) {
    Line(cmd, "   Last Sync: (not synced)");
  } else {
    std::string when = record.LastSyncDate.time.IsZero() ? "" : " (" + utcText(record.LastSyncDate.time) + ")";
    Line(cmd, fmt::format("   Last Sync: {}{}", EscapeControls(record.LastSyncCommit.substr(0, 7)), when));
  }
  Line(cmd, fmt::format("   Commits Synced: {}", record.TotalCommits));
  Line(cmd, fmt::format("   Pending Commits: {}", plan.positions.size()));
  // A push cut short can leave the service's last synced commit above commits it
  // never received; push then sends everything, and says so in these words.
  if (plan.gap) Line(cmd, GapLine(plan));
  return {};
}

}  // namespace quorvix::commands
