// A first push whose second batch is refused while the service holds it back: no
// batch after it is sent, the failure counts only the batches before it, and a plain
// push afterwards completes the history whichever way the service records its last
// synced commit, a merged side branch included.

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/history.h"
#include "common/push.h"
#include "common/service.h"
#include "common/testutil.h"

namespace {

using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::Push;
using qxtest::RunResult;
using qxtest::TempDir;

// `n` commits on main; with `side` > 0, a branch of that many commits from main's
// commit `fork` (0: the root), dated after main's, merged last into main.
void History(const GitRepo& repo, int n, int side = 0, int fork = 0) {
  qxtest::FastImport history;
  const int root = history.NextMark();
  history.Series({.count = n, .label = "main", .path = "main.txt"});
  int64_t when = 1700000000 + 60 * n;
  int side_tip = 0;
  for (int i = 1; i <= side; ++i) {
    side_tip = history.Commit({.ref = "refs/heads/side",
                               .message = "side " + std::to_string(i) + "\n",
                               .committer = "Alice <alice@example.com>",
                               .when = when += 60,
                               .from = i == 1 ? ":" + std::to_string(root + fork) : "",
                               .files = {{"side.txt", "version " + std::to_string(i) + "\n"}}});
  }
  if (side > 0) {
    history.Commit({.message = "merge\n",
                    .committer = "Alice <alice@example.com>",
                    .when = when + 60,
                    .merges = {side_tip},
                    .files = {{"main.txt", "merged\n"}}});
  }
  history.Run(repo);
  repo.Git({"checkout", "-q", "-f", "main"});
}

std::set<std::string> Reachable(const GitRepo& repo) {
  RunResult r = qxtest::Run({"git", "rev-list", "HEAD"}, repo.dir(), GitRepo::BaseEnv());
  std::set<std::string> out;
  for (size_t at = 0; at + 40 <= r.out.size(); at += 41) out.insert(r.out.substr(at, 40));
  return out;
}

std::set<std::string> Held(const FakeService& svc) {
  std::set<std::string> out;
  for (const auto& [id, commits] : svc.Held()) {
    for (const auto& [hash, branch] : commits) out.insert(hash);
  }
  return out;
}

std::string Processing(int from, int to, int total) {
  return "\u2699\uFE0F  Processing commits " + std::to_string(from) + "-" + std::to_string(to) + " of " +
         std::to_string(total) + "...\n";
}
std::string Processed(int n) { return "   \u2713 Processed: " + std::to_string(n) + ", Skipped: 0\n"; }

// The lines from the first batch's on.
std::string BatchLines(const std::string& out) {
  size_t at = out.find("\u2699\uFE0F");
  return at == std::string::npos ? out : out.substr(at);
}

// Main's 250 commits, then a side branch of 10 from main's 100th commit, merged,
// against a slow service: parents go first, so main's line leads, the side branch
// comes just before the merge, and the refused batch holds main's commits 101 to
// 200. Nothing after it is sent, and a plain push completes the history whichever
// way the service records its last synced commit.
TEST(PushPipeline, APlainPushAfterARefusedBatchCompletesTheHistoryWhicheverWayTheServiceRecords) {
  for (const std::string record : {"first", "last", "batch-first", "newest"}) {
    SCOPED_TRACE(record);
    TempDir tmp;
    GitRepo repo(tmp / "r");
    History(repo, 250, 10, 99);
    const std::string refused = repo.Git({"rev-parse", "main~100"}).substr(0, 40);
    FakeService svc(
        {.delay = 0.02, .record = record, .commit_failures = {{.hash = refused, .status = 400, .times = 1}}});
    RunResult first = Push(repo.dir(), svc);
    ASSERT_EQ(first.status, 1) << first.out << first.err;
    EXPECT_EQ(qxtest::PushRequests(svc).size(), 2u) << "a batch after the refused one was sent";
    RunResult again = Push(repo.dir(), svc);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(Held(svc), Reachable(repo));
    EXPECT_EQ(Reachable(repo).size(), 261u);
  }
}

TEST(PushPipeline, ARefusedBatchStopsTheUploadAndCountsTheBatchesBeforeIt) {
  struct Case {
    std::string name;
    qxtest::ServiceFailure failure;
    int retries;  // of batch 2, printed before its failure
  };
  const std::vector<Case> cases = {
      {"refused", {.kind = "push", .number = 2, .status = 400, .times = 1}, 0},
      {"503 to the end", {.kind = "push", .number = 2, .status = 503, .times = 4}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    GitRepo repo(tmp / "r");
    History(repo, 450);
    FakeService svc({.failures = {c.failure}, .holds = {{.kind = "push", .number = 2, .seconds = 1.5}}});
    RunResult first = Push(repo.dir(), svc);
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    const std::string lines = BatchLines(first.out);
    const std::string head = Processing(1, 100, 450) + Processed(100) + Processing(101, 200, 450);
    ASSERT_EQ(lines.substr(0, head.size()), head) << first.out;
    std::string rest = lines.substr(head.size());
    // Retries of batch 2 come before its failure; nothing of the later batches is printed.
    std::string retries;
    for (int attempt = 2; attempt <= c.retries + 1; ++attempt) {
      retries += "\u23F3 failed to push commits: API error (status 503); retrying in " +
                 std::to_string(1 << (attempt - 2)) + "s (attempt " + std::to_string(attempt) + " of 4)...\n";
    }
    const std::string warning = "\u26A0\uFE0F  100 of 450 commits were accepted before this failure";
    EXPECT_EQ(rest.substr(0, retries.size() + warning.size()), retries + warning) << rest;
    EXPECT_EQ(rest.find("Processing"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("\u2713"), std::string::npos) << rest;
    std::set<std::string> bodies;
    for (const qxtest::ServiceRequest& req : qxtest::PushRequests(svc)) bodies.insert(req.body);
    EXPECT_EQ(bodies.size(), 2u) << "a batch after the refused one was sent";

    RunResult again = Push(repo.dir(), svc);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(Held(svc), Reachable(repo));
  }
}

}  // namespace
