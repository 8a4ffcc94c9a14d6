// `push` run again and again as users do: after merges of branches begun before the
// last sync, after failed uploads rerun as the tool's own output advises or plainly,
// after an interrupted one, until the service holds every commit reachable from
// HEAD under one repository ID, whichever way the service records its last synced
// commit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/history.h"
#include "common/push.h"
#include "common/testutil.h"

namespace {

using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::LineAfter;
using qxtest::Push;
using qxtest::RunResult;
using qxtest::TempDir;

// Commits on `branch` after its tip, in one git process; dates rise with `first`.
void Commits(const GitRepo& repo, const std::string& branch, int n, int first) {
  qxtest::ImportSeries(
      repo, {.count = n, .first = first, .branch = branch, .label = branch, .path = branch + ".txt", .on_tip = true});
}

// `n` commits on main, checked out: a base and n - 1 made by Commits.
void MainHistory(const GitRepo& repo, int n) {
  repo.Write("base.txt", "base\n");
  repo.Commit("base", "2023-01-01T00:00:00 +0000");
  Commits(repo, "main", n - 1, 1);
  repo.Git({"reset", "-q", "--hard"});
}

std::set<std::string> Reachable(const GitRepo& repo) {
  RunResult r = qxtest::Run({"git", "rev-list", "HEAD"}, repo.dir(), GitRepo::BaseEnv());
  std::set<std::string> out;
  for (size_t at = 0; at + 40 <= r.out.size(); at += 41) out.insert(r.out.substr(at, 40));
  return out;
}

// The hashes the service holds, all under one repository ID (`id` when given).
std::set<std::string> Held(const FakeService& svc, const std::string& id = "") {
  std::set<std::string> out;
  auto held = svc.Held();
  EXPECT_EQ(held.size(), 1u) << "commits under more than one repository ID";
  if (held.empty()) return out;
  if (!id.empty()) {
    EXPECT_EQ(held.begin()->first, id);
  }
  for (const auto& [hash, branch] : held.begin()->second) out.insert(hash);
  return out;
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
      MainHistory(repo, 210);
      FakeService svc({.fail_push_at = failing, .record = record});

      PushAsAdvised(repo.dir(), svc);
      EXPECT_EQ(Held(svc), Reachable(repo));

      repo.Git({"branch", "side", "HEAD~150"});
      Commits(repo, "side", 2, 1000);
      Commits(repo, "main", 1, 1010);
      repo.Git({"reset", "-q", "--hard"});
      repo.Git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
      RunResult r = Push(repo.dir(), svc);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Held(svc), Reachable(repo));
      EXPECT_EQ(Reachable(repo).size(), 214u);
    }
  }
}

// Starts `push` and sends it SIGINT once the service has received `pushes` batch
// requests; the run's status is 128 + the signal when the signal ended it.
RunResult PushInterrupted(const std::string& dir, const FakeService& svc, size_t pushes) {
  TempDir io;
  std::vector<std::string> args = {qxtest::QuorvixBinary(), "push"};
  std::vector<std::string> env =
      qxtest::EnvironmentWith(qxtest::QuorvixEnv(qxtest::ServiceEnv(svc.url(), qxtest::kAnyToken)));
  std::vector<char*> c_args, c_env;
  for (auto& a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);
  for (auto& e : env) c_env.push_back(e.data());
  c_env.push_back(nullptr);
  const std::string out = io / "out", err = io / "err";
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    if (chdir(dir.c_str()) != 0 || !freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) {
      _exit(126);
    }
    execve(c_args[0], c_args.data(), c_env.data());
    _exit(127);
  }
  RunResult r;
  if (pid < 0) return r;
  auto batches = [&] { return qxtest::PushRequests(svc).size(); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (batches() < pushes && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, batches() >= pushes ? SIGINT : SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
  r.out = qxtest::ReadFile(out);
  r.err = qxtest::ReadFile(err);
  return r;
}

std::string GapLine(int held, int expected, int sending) {
  return "\u26A0\uFE0F  The service holds " + std::to_string(held) + " commits but " + std::to_string(expected) +
         " precede its last synced commit; push sends all " + std::to_string(sending) +
         " \u2014 commits it already has are skipped.\n";
}

// A first push of 250 commits that does not finish, then a plain push: the service's
// count shows what the first left out, and the plain push sends everything (the
// service skips what it has), whichever way the service records its last synced
// commit. No request goes out more than four times, curl's own re-sends included.
TEST(Sync, APlainPushAfterOneCutShortSendsWhatTheServiceLacks) {
  using Failure = qxtest::ServiceFailure;
  struct Case {
    std::string name;
    std::string record;
    std::vector<Failure> failures;
    bool interrupt = false;  // Ctrl-C while batch 2 is with the service
    int first_status = 1;
    size_t batch2_sends = 4;  // how often the first run sent batch 2
    std::string gap;          // the plain push's gap line; empty: nothing is missing
  };
  const Failure storm{.kind = "push", .number = 2, .status = 503, .times = 4};
  const Failure resets{.kind = "push", .number = 2, .status = 0, .times = 4};
  const std::vector<Case> cases = {
      {"batch 2 fails, the service records the first commit", "first", {storm}, false, 1, 4, GapLine(100, 250, 250)},
      // The last commit of batch 1, HEAD~99, and its 150 ancestors.
      {"batch 2 fails, the service records the last commit", "last", {storm}, false, 1, 4, GapLine(100, 151, 250)},
      {"batch 2 fails, the service records the newest commit", "newest", {storm}, false, 1, 4, GapLine(100, 250, 250)},
      // Batch 2 reaches the service, which stores it after the client is gone.
      {"Ctrl-C during batch 2", "first", {}, true, 128 + SIGINT, 1, GapLine(200, 250, 250)},
      // The first reset comes on a reused connection, which curl opens afresh and sends again.
      {"batch 2's connection reset four times", "first", {resets}, false, 1, 4, GapLine(100, 250, 250)},
      // The fourth send goes on the connection kept from the third: curl may not send it again.
      {"batch 2 answered 503 three times, then its connection reset",
       "first",
       {{.kind = "push", .number = 2, .status = 503, .times = 3},
        {.kind = "push", .number = 2, .status = 0, .times = 2}},
       false,
       1,
       4,
       GapLine(100, 250, 250)},
      {"batch 2's connection reset three times",
       "first",
       {{.kind = "push", .number = 2, .status = 0, .times = 3}},
       false,
       0,
       4,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A POSIX signal: the Windows build is interrupted by a console event instead.
    if (c.interrupt && qxtest::WindowsBuild()) continue;
    TempDir tmp;
    GitRepo repo(tmp / "r");
    MainHistory(repo, 250);
    std::vector<qxtest::ServiceHold> holds;
    if (c.interrupt) holds.push_back({.kind = "push", .number = 2, .seconds = 3});
    FakeService svc({.record = c.record, .failures = c.failures, .holds = holds});

    RunResult first = c.interrupt ? PushInterrupted(repo.dir(), svc, 2) : Push(repo.dir(), svc);
    EXPECT_EQ(first.status, c.first_status) << first.out << first.err;
    std::vector<std::string> bodies;
    for (const qxtest::ServiceRequest& req : qxtest::PushRequests(svc)) bodies.push_back(req.body);
    ASSERT_GE(bodies.size(), 2u);
    const std::string& batch2 =
        *std::find_if(bodies.begin(), bodies.end(), [&](const std::string& b) { return b != bodies.front(); });
    EXPECT_EQ(static_cast<size_t>(std::count(bodies.begin(), bodies.end(), batch2)), c.batch2_sends);
    if (c.interrupt) {
      // The held batch is stored once the service lets it through.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      auto stored = [&] {
        size_t n = 0;
        for (const auto& [id, commits] : svc.Held()) n += commits.size();
        return n;
      };
      while (stored() < 200 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }

    // status says what the plain push then does, in its words.
    RunResult status = qxtest::RunAgainst("status", repo.dir(), svc);
    EXPECT_EQ(status.status, 0) << status.err;
    if (!c.gap.empty()) {
      EXPECT_TRUE(status.out.ends_with(c.gap)) << status.out;
    }

    RunResult plain = Push(repo.dir(), svc);
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    if (c.gap.empty()) {
      EXPECT_NE(plain.out.find("\u2705 Already up to date! No new commits to push.\n"), std::string::npos) << plain.out;
    } else {
      EXPECT_NE(plain.out.find(c.gap + "\U0001F50D Extracting all commits from repository...\n"), std::string::npos)
          << plain.out;
      EXPECT_EQ(plain.out.find("Already up to date"), std::string::npos) << plain.out;
    }
    const std::string id = LineAfter(first.out, "Repository ID: ");
    ASSERT_FALSE(id.empty()) << first.out;
    EXPECT_EQ(LineAfter(plain.out, "Repository ID: "), id);
    EXPECT_EQ(Held(svc, id), Reachable(repo));
    const auto held = svc.Held();
    for (const auto& [hash, branch] : held.at(id)) EXPECT_EQ(branch, "main") << hash;
  }
}

}  // namespace
