// What a push sends: the commits after the last synced one while the service's
// count holds that commit's ancestry, everything when it holds fewer; parents
// before children.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collect/scanner.h"
#include "collect/sync_plan.h"
#include "common/testutil.h"

namespace quorvix::collect {
namespace {

using qxtest::GitRepo;
using qxtest::TempDir;

TEST(PlanSync, TheServicesCountAgainstTheLastSyncedCommitsAncestry) {
  // R <- A <- B <- M (HEAD), M's second parent D on A; O on A, outside HEAD's history.
  TempDir tmp;
  GitRepo repo(tmp / "r");
  auto commit = [&](const std::string& name) {
    repo.Write(name, name + "\n");
    return repo.Commit(name);
  };
  const std::string r = commit("R"), a = commit("A");
  repo.Git({"checkout", "-q", "-b", "other"});
  const std::string o = commit("O");
  repo.Git({"checkout", "-q", "-b", "topic", a});
  const std::string d = commit("D");
  repo.Git({"checkout", "-q", "main"});
  const std::string b = commit("B");
  repo.Git({"merge", "-q", "--no-ff", "-m", "M", "topic"});
  const std::string m = repo.Head();

  auto scanner = Scanner::NewScanner(repo.dir());
  ASSERT_TRUE(scanner.has_value()) << scanner.error().message();
  auto history = scanner->WalkFromHead("walk");
  ASSERT_TRUE(history.has_value());
  // Parents first: the first parent's line down to the root, then the merged branch.
  const std::vector<std::string> all = {r, a, b, d, m};

  struct Case {
    std::string name;
    std::string last_synced;
    int64_t held;
    std::vector<std::string> sent;
    std::optional<size_t> gap;  // the ancestry's size when a gap is told
  };
  const std::vector<Case> cases = {
      {"nothing synced", "", 0, all, std::nullopt},
      {"held exactly the ancestry", b, 3, {d, m}, std::nullopt},
      {"held one fewer", b, 2, all, 3},
      {"a count below zero", b, -1, all, 3},
      {"last synced off HEAD's history, held", o, 3, {b, d, m}, std::nullopt},
      {"last synced off HEAD's history, one fewer", o, 2, all, 3},
      {"last synced names no commit here", std::string(40, 'e'), 0, all, std::nullopt},
      // Why push keeps one request in flight: had D and M been accepted while B's
      // request was refused, a service that records the last or the newest commit
      // would name M, and with O of another branch held its count covers M's
      // ancestry. Nothing is sent, and B is never.
      {"a request accepted after a refused one", m, 5, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncPlan plan = PlanSync(scanner->repo(), *history, c.last_synced, c.held);
    std::vector<std::string> sent;
    for (size_t i : plan.positions) sent.push_back(history->commits()[i].id.Hex());
    EXPECT_EQ(sent, c.sent);
    ASSERT_EQ(plan.gap.has_value(), c.gap.has_value());
    if (plan.gap) {
      EXPECT_EQ(plan.gap->expected, *c.gap);
      EXPECT_EQ(plan.gap->held, c.held);
    }
  }
}

}  // namespace
}  // namespace quorvix::collect
