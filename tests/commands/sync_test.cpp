// `push` run again and again as users do: after merges of branches begun before the
// last sync and after failed uploads, rerun as the tool's own output advises, until
// the service holds every commit reachable from HEAD, whichever way the service
// records its last synced commit.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/service.h"
#include "common/testutil.h"

namespace {

using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::RunResult;
using qxtest::TempDir;

qxtest::RunResult Push(const std::string& dir, const FakeService& svc, std::vector<std::string> flags = {}) {
  qxtest::EnvChanges env = {
      {"QUORVIX_TOKEN", "sync-token"}, {"QUORVIX_API_ENDPOINT", svc.url()}, {"no_proxy", "127.0.0.1,localhost"}};
  std::vector<std::string> args{"push"};
  args.insert(args.end(), flags.begin(), flags.end());
  return qxtest::RunQuorvix(args, dir, env);
}

// Commits on the current branch, in one git process; dates rise with `first`.
void Commits(const GitRepo& repo, const std::string& branch, int n, int first) {
  std::string stream;
  for (int i = first; i < first + n; ++i) {
    std::string msg = branch + " " + std::to_string(i) + "\n";
    std::string content = "version " + std::to_string(i) + "\n";
    std::string when = std::to_string(1700000000 + i * 60);
    stream += "commit refs/heads/" + branch + "\nauthor Alice <alice@example.com> " + when +
              " +0000\ncommitter Alice <alice@example.com> " + when + " +0000\ndata " + std::to_string(msg.size()) +
              "\n" + msg;
    if (i == first) stream += "from refs/heads/" + branch + "^0\n";
    stream += "M 100644 inline " + branch + ".txt\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  RunResult r = qxtest::Run({"git", "fast-import", "--quiet"}, repo.dir(), GitRepo::BaseEnv(), stream);
  ASSERT_EQ(r.status, 0) << r.err;
}

std::set<std::string> Reachable(const GitRepo& repo) {
  RunResult r = qxtest::Run({"git", "rev-list", "HEAD"}, repo.dir(), GitRepo::BaseEnv());
  std::set<std::string> out;
  for (size_t at = 0; at + 40 <= r.out.size(); at += 41) out.insert(r.out.substr(at, 40));
  return out;
}

// Hashes of every commit the service accepted: those of push requests that it
// did not fail, which the request log and the failure switch tell.
std::set<std::string> Held(const FakeService& svc, int failed_push) {
  std::set<std::string> held;
  int push = 0;
  for (const qxtest::ServiceRequest& req : svc.Requests()) {
    if (req.path != "/api/cli/commits/push") continue;
    if (++push == failed_push) continue;
    for (size_t at = req.body.find("\"hash\":\""); at != std::string::npos; at = req.body.find("\"hash\":\"", at + 1)) {
      held.insert(req.body.substr(at + 8, 40));
    }
  }
  return held;
}

// Pushes; after a failure, reruns as the output advises.
void PushAsAdvised(const std::string& dir, const FakeService& svc) {
  RunResult r = Push(dir, svc);
  if (r.status == 0) return;
  const bool advised_force = r.out.find("'quorvix push -f'") != std::string::npos;
  RunResult again = Push(dir, svc, advised_force ? std::vector<std::string>{"-f"} : std::vector<std::string>{});
  ASSERT_EQ(again.status, 0) << again.err;
}

TEST(Sync, EveryCommitReachesTheServiceWhateverItRecordsAndWhereverABatchFails) {
  // 210 commits: three batches. Then a side branch from an old commit, two commits
  // on it, one on main and a merge: four new commits, two of them below the last
  // synced commit in the walk.
  for (const std::string record : {"first", "last", "newest"}) {
    for (int failing = 0; failing <= 3; ++failing) {
      SCOPED_TRACE(record + ", failing push " + std::to_string(failing));
      TempDir tmp;
      GitRepo repo(tmp / "r");
      repo.Write("base.txt", "base\n");
      repo.Commit("base", "2023-01-01T00:00:00 +0000");
      Commits(repo, "main", 209, 1);
      repo.Git({"reset", "-q", "--hard"});
      FakeService svc({.fail_push_at = failing, .record = record});

      PushAsAdvised(repo.dir(), svc);
      EXPECT_EQ(Held(svc, failing), Reachable(repo));

      repo.Git({"branch", "side", "HEAD~150"});
      Commits(repo, "side", 2, 1000);
      Commits(repo, "main", 1, 1010);
      repo.Git({"reset", "-q", "--hard"});
      repo.Git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
      RunResult r = Push(repo.dir(), svc);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Held(svc, failing), Reachable(repo));
      EXPECT_EQ(Reachable(repo).size(), 214u);
    }
  }
}

}  // namespace
