// `push` run again and again as users do: after merges of branches begun before the
// last sync, after failed uploads rerun as the tool's own output advises or plainly,
// after an interrupted one, until the service holds every commit reachable from
// HEAD under one repository ID, whichever way the service records its last synced
// commit (the first commit of a run, the first or the last of each batch, the
// newest by date); and everyday pushes that send only what is new under each way.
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

// Every way the test service can record its last synced commit.
const std::vector<std::string> kRecordings = {"first", "last", "batch-first", "newest"};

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
  for (const std::string& record : kRecordings) {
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

// The number in `out`'s line that starts with `label`, or -1.
long Count(const std::string& out, const std::string& label) {
  const std::string text = LineAfter(out, label);
  return text.empty() ? -1 : std::stol(text);
}

size_t SentSoFar(const FakeService& svc) { return qxtest::SentCommits(svc).size(); }

// Whether the service holds every commit reachable from HEAD (and maybe more, of
// other branches).
bool HoldsHistory(const FakeService& svc, const GitRepo& repo) {
  const std::set<std::string> held = Held(svc);
  const std::set<std::string> reachable = Reachable(repo);
  return std::includes(held.begin(), held.end(), reachable.begin(), reachable.end());
}

// Plain pushes until the service holds every commit reachable from HEAD, at most
// `most` of them. None may say "Already up to date" while the service lacks such
// a commit, and each sends what `status` said was pending just before.
void PlainPushesComplete(const GitRepo& repo, const FakeService& svc, int most) {
  for (int run = 1; run <= most; ++run) {
    SCOPED_TRACE("plain push " + std::to_string(run));
    RunResult status = qxtest::RunAgainst("status", repo.dir(), svc);
    ASSERT_EQ(status.status, 0) << status.err;
    const long pending = Count(status.out, "   Pending Commits: ");
    RunResult r = Push(repo.dir(), svc);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    if (r.out.find("Already up to date") != std::string::npos) {
      EXPECT_EQ(pending, 0) << status.out;
      ASSERT_TRUE(HoldsHistory(svc, repo)) << "up to date over a gap";
    } else {
      EXPECT_EQ(Count(r.out, "\U0001F4CA Found "), pending) << status.out << r.out;
    }
    if (HoldsHistory(svc, repo)) return;
  }
  ADD_FAILURE() << "the history is not complete after " << most << " plain pushes";
}

// After a complete push, under every way of recording: a push with nothing new
// sends nothing, a push of one new commit sends that commit alone, and status
// counts nothing pending. The first push may send HEAD's record once more at its
// end; it is left out of the counts it prints.
TEST(Sync, EverydayPushesSendOnlyWhatIsNewWhicheverWayTheServiceRecords) {
  for (const std::string& record : kRecordings) {
    SCOPED_TRACE(record);
    TempDir tmp;
    GitRepo repo(tmp / "r");
    MainHistory(repo, 450);
    FakeService svc({.record = record});
    RunResult first = Push(repo.dir(), svc);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("   Total Commits: 450\n   Pushed: 450\n   Skipped (duplicates): 0\n"), std::string::npos)
        << first.out;
    EXPECT_LE(SentSoFar(svc), 451u);
    EXPECT_EQ(Held(svc), Reachable(repo));

    const size_t sent = SentSoFar(svc);
    RunResult again = Push(repo.dir(), svc);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("✅ Already up to date! No new commits to push.\n"), std::string::npos) << again.out;
    EXPECT_EQ(SentSoFar(svc), sent);
    RunResult status = qxtest::RunAgainst("status", repo.dir(), svc);
    EXPECT_EQ(Count(status.out, "   Pending Commits: "), 0) << status.out;

    Commits(repo, "main", 1, 2000);
    repo.Git({"reset", "-q", "--hard"});
    RunResult one = Push(repo.dir(), svc);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(SentSoFar(svc), sent + 1) << one.out;
    EXPECT_EQ(Held(svc), Reachable(repo));
    status = qxtest::RunAgainst("status", repo.dir(), svc);
    EXPECT_EQ(Count(status.out, "   Pending Commits: "), 0) << status.out;
  }
}

// The order of sending: every commit after all of its parents, HEAD last, each
// commit once.
TEST(Sync, ParentsGoBeforeTheirChildren) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  MainHistory(repo, 120);
  repo.Git({"branch", "side", "HEAD~90"});
  Commits(repo, "side", 30, 1000);
  repo.Git({"reset", "-q", "--hard"});
  repo.Git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  FakeService svc({.record = "last"});
  RunResult r = Push(repo.dir(), svc);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<qxtest::SentCommit> sent = qxtest::SentCommits(svc);
  ASSERT_EQ(sent.size(), 151u);
  std::set<std::string> before;
  for (const qxtest::SentCommit& c : sent) {
    for (const std::string& p : c.parents) EXPECT_TRUE(before.contains(p)) << c.hash << " before its parent " << p;
    EXPECT_TRUE(before.insert(c.hash).second) << c.hash << " sent twice";
  }
  EXPECT_EQ(sent.back().hash, repo.Git({"rev-parse", "HEAD"}).substr(0, 40));
}

// 500 commits; the batch holding the 350th newest is refused four times, which
// ends the first push. Plain pushes then complete the history under every way.
TEST(Sync, PlainPushesCompleteTheHistoryAfterABatchIsRefused) {
  for (const std::string& record : kRecordings) {
    SCOPED_TRACE(record);
    TempDir tmp;
    GitRepo repo(tmp / "r");
    MainHistory(repo, 500);
    const std::string refused = repo.Git({"rev-parse", "HEAD~349"}).substr(0, 40);
    FakeService svc({.record = record, .commit_failures = {{.hash = refused, .status = 503, .times = 4}}});
    RunResult first = Push(repo.dir(), svc);
    ASSERT_EQ(first.status, 1) << first.out << first.err;
    EXPECT_NE(first.out.find("commits were accepted before this failure; run 'quorvix push' again to send the rest"),
              std::string::npos)
        << first.out;
    PlainPushesComplete(repo, svc, 2);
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

// The service already holds a side branch's 200 commits (its CI job pushed them);
// then main gets 150 new commits and its push is interrupted with Ctrl-C while
// the second batch is with the service, which then loses that batch. A count of
// held commits cannot see such a gap, so none may arise: plain pushes complete
// main's history under every way.
TEST(Sync, AnInterruptedPushLeavesNoGapThatOtherBranchesHide) {
  if (qxtest::WindowsBuild()) GTEST_SKIP() << "a POSIX signal: the Windows build gets a console event instead";
  for (const std::string& record : kRecordings) {
    SCOPED_TRACE(record);
    TempDir tmp;
    GitRepo repo(tmp / "r");
    MainHistory(repo, 20);
    repo.Git({"checkout", "-q", "-b", "side"});
    Commits(repo, "side", 200, 100);
    repo.Git({"reset", "-q", "--hard"});
    repo.Git({"checkout", "-q", "main"});
    Commits(repo, "main", 150, 1000);
    repo.Git({"reset", "-q", "--hard"});
    // Main's 150 new commits, oldest first: the second batch holds HEAD~49 .. HEAD.
    const std::string in_batch2 = repo.Git({"rev-parse", "HEAD~10"}).substr(0, 40);
    FakeService svc({.record = record,
                     .commit_failures = {{.hash = in_batch2, .status = 503, .times = 1}},
                     .commit_holds = {{in_batch2, 3}}});

    repo.Git({"checkout", "-q", "side"});
    RunResult side = Push(repo.dir(), svc);
    ASSERT_EQ(side.status, 0) << side.out << side.err;
    repo.Git({"checkout", "-q", "main"});
    const size_t before = qxtest::PushRequests(svc).size();
    RunResult cut = PushInterrupted(repo.dir(), svc, before + 2);
    EXPECT_EQ(cut.status, 128 + SIGINT) << cut.out << cut.err;
    EXPECT_FALSE(HoldsHistory(svc, repo));
    PlainPushesComplete(repo, svc, 2);
  }
}

// A first push of 250 commits that does not finish, then a plain push that sends
// what the service lacks, as status said before it, whichever way the service
// records its last synced commit. No request goes out more than four times, curl's
// own re-sends included.
TEST(Sync, APlainPushAfterOneCutShortSendsWhatTheServiceLacks) {
  using Failure = qxtest::ServiceFailure;
  struct Case {
    std::string name;
    std::string record;
    std::vector<Failure> failures;
    int first_status = 1;
    size_t batch2_sends = 4;  // how often the first run sent batch 2
  };
  const Failure storm{.kind = "push", .number = 2, .status = 503, .times = 4};
  const Failure resets{.kind = "push", .number = 2, .status = 0, .times = 4};
  std::vector<Case> cases;
  for (const std::string& record : kRecordings)
    cases.push_back({"batch 2 fails, recording " + record, record, {storm}});
  // The first reset comes on a reused connection, which curl opens afresh and sends again.
  cases.push_back({"batch 2's connection reset four times", "first", {resets}});
  // The fourth send goes on the connection kept from the third: curl may not send it again.
  cases.push_back({"batch 2 answered 503 three times, then its connection reset",
                   "first",
                   {{.kind = "push", .number = 2, .status = 503, .times = 3},
                    {.kind = "push", .number = 2, .status = 0, .times = 2}}});
  cases.push_back(
      {"batch 2's connection reset three times", "first", {{.kind = "push", .number = 2, .status = 0, .times = 3}}, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    GitRepo repo(tmp / "r");
    MainHistory(repo, 250);
    FakeService svc({.record = c.record, .failures = c.failures});

    RunResult first = Push(repo.dir(), svc);
    EXPECT_EQ(first.status, c.first_status) << first.out << first.err;
    std::vector<std::string> bodies;
    for (const qxtest::ServiceRequest& req : qxtest::PushRequests(svc)) bodies.push_back(req.body);
    ASSERT_GE(bodies.size(), 2u);
    const std::string& batch2 =
        *std::find_if(bodies.begin(), bodies.end(), [&](const std::string& b) { return b != bodies.front(); });
    EXPECT_EQ(static_cast<size_t>(std::count(bodies.begin(), bodies.end(), batch2)), c.batch2_sends);

    PlainPushesComplete(repo, svc, 1);
    const std::string id = LineAfter(first.out, "Repository ID: ");
    ASSERT_FALSE(id.empty()) << first.out;
    EXPECT_EQ(Held(svc, id), Reachable(repo));
    const auto held = svc.Held();
    for (const auto& [hash, branch] : held.at(id)) EXPECT_EQ(branch, "main") << hash;
  }
}

}  // namespace
