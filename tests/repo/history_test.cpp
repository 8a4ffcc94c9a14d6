#include <gtest/gtest.h>

#include "common/testutil.h"
#include "reader_fixtures.h"
#include "repo/history.h"
#include "repo/repository.h"

namespace quorvix::repo {
namespace {

// The walk's order as fixture names; stops after `limit` commits when set.
struct Recorded {
  std::vector<std::string> order;
  Status status;
};

Recorded Walk(const GitRepository& repo, const std::string& start_hex, const std::map<std::string, std::string>& names,
              size_t stop_after = 0) {
  Recorded rec;
  ObjectId start = start_hex.empty() ? ObjectId{} : *ObjectId::FromHex(start_hex);
  auto walk = HistoryWalk::Prepare(repo, start);
  if (!walk) {
    rec.status = std::unexpected(walk.error());
    return rec;
  }
  rec.status = walk->Run([&](const ObjectId& id, const CommitObject&) -> Result<WalkControl> {
    std::string name = id.Hex();
    for (const auto& [n, h] : names) {
      if (h == name) name = n;
    }
    rec.order.push_back(name);
    if (stop_after != 0 && rec.order.size() == stop_after) return WalkControl::Stop;
    return WalkControl::Continue;
  });
  return rec;
}

TEST(HistoryWalk, DepthFirstPreOrderOverAMerge) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r");
  auto m = readertest::BuildMergeExample(repo);
  auto opened = GitRepository::Open(repo.dir());
  ASSERT_TRUE(opened) << opened.error().message();

  const std::vector<std::string> full{"M", "B", "A", "R", "F2", "F1"};
  Recorded from_head = Walk(*opened, "", m.ids);  // all-zero start: HEAD's commit
  EXPECT_TRUE(from_head.status);
  EXPECT_EQ(from_head.order, full);
  Recorded from_m = Walk(*opened, m.ids["M"], m.ids);
  EXPECT_EQ(from_m.order, full);
  EXPECT_EQ(Walk(*opened, m.ids["F2"], m.ids).order, (std::vector<std::string>{"F2", "F1", "A", "R"}));

  // Stopping ends the walk without error.
  Recorded stopped = Walk(*opened, m.ids["M"], m.ids, 3);
  EXPECT_TRUE(stopped.status);
  EXPECT_EQ(stopped.order, (std::vector<std::string>{"M", "B", "A"}));

  // A visitor's error ends the walk and is its result, unchanged.
  auto walk = HistoryWalk::Prepare(*opened, *ObjectId::FromHex(m.ids["M"]));
  ASSERT_TRUE(walk);
  EXPECT_EQ(walk->start_commit().parents.size(), 2u);
  int seen = 0;
  Status status = walk->Run([&](const ObjectId&, const CommitObject& c) -> Result<WalkControl> {
    if (++seen == 2) return Fail("STOP_ITERATION", ErrorCode::Unknown);
    EXPECT_FALSE(c.message.empty());
    return WalkControl::Continue;
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "STOP_ITERATION");
  EXPECT_EQ(seen, 2);
}

// Several merges reaching the same commits: each is handed over once, and the
// order follows the stored parent order.
TEST(HistoryWalk, EachCommitOnceAcrossCrossingMerges) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r");
  std::map<std::string, std::string> ids;
  ids["R"] = repo.Commit("R");
  repo.Git({"checkout", "-q", "-b", "x"});
  repo.Write("x", "x\n");
  ids["X"] = repo.Commit("X");
  repo.Git({"checkout", "-q", "-b", "y", "main"});
  repo.Write("y", "y\n");
  ids["Y"] = repo.Commit("Y");
  repo.Git({"checkout", "-q", "main"});
  repo.Write("z", "z\n");
  ids["Z"] = repo.Commit("Z");
  // An octopus merge of Z, X and Y, then a merge that names Y again.
  repo.Git({"merge", "-q", "--no-ff", "-m", "O", "x", "y"});
  ids["O"] = repo.Head();
  repo.Git({"checkout", "-q", "y"});
  repo.Write("y2", "y2\n");
  ids["Y2"] = repo.Commit("Y2");
  repo.Git({"checkout", "-q", "main"});
  repo.Git({"merge", "-q", "--no-ff", "-m", "N", "y"});
  ids["N"] = repo.Head();

  auto opened = GitRepository::Open(repo.dir());
  ASSERT_TRUE(opened);
  EXPECT_EQ(Walk(*opened, "", ids).order, (std::vector<std::string>{"N", "O", "Z", "R", "X", "Y", "Y2"}));
}

TEST(HistoryWalk, CannotStart) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r");
  auto opened = GitRepository::Open(repo.dir());
  ASSERT_TRUE(opened);
  // No commits yet: HEAD names a branch that does not exist.
  EXPECT_EQ(Walk(*opened, "", {}).status.error().message(), "reference not found");

  repo.Write("f", "x\n");
  std::string commit = repo.Commit("one");
  std::string tree = readertest::Trimmed(repo.Git({"rev-parse", "HEAD^{tree}"}));
  EXPECT_EQ(Walk(*opened, tree, {}).status.error().message(), "object not found");
  EXPECT_EQ(Walk(*opened, std::string(39, '0') + "1", {}).status.error().message(), "object not found");
  EXPECT_EQ(Walk(*opened, commit, {}).order, std::vector<std::string>{commit});
}

// A shallow clone lacks the parents of its oldest commits: the walk hands the
// boundary over with its stored parents and follows them no further.
TEST(HistoryWalk, ShallowCloneStopsAtTheBoundary) {
  qxtest::TempDir tmp;
  qxtest::GitRepo origin(tmp / "origin");
  std::map<std::string, std::string> ids;
  for (const char* n : {"R", "A", "B", "C"}) {
    origin.Write("f", std::string(n) + "\n");
    ids[n] = origin.Commit(n);
  }
  readertest::Git(tmp.path(), {"clone", "-q", "--depth", "2", "file://" + origin.dir(), tmp / "shallow"});
  auto opened = GitRepository::Open(tmp / "shallow");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(opened->IsShallow());
  Recorded rec = Walk(*opened, "", ids);
  EXPECT_EQ(rec.order, (std::vector<std::string>{"C", "B"}));
  EXPECT_TRUE(rec.status) << rec.status.error().message();
  auto b = opened->ReadCommit(*ObjectId::FromHex(ids["B"]));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->parents, std::vector<ObjectId>{*ObjectId::FromHex(ids["A"])});

  // Commits above the boundary can be sent whole; the boundary cannot.
  const ObjectId c = *ObjectId::FromHex(ids["C"]), b_id = *ObjectId::FromHex(ids["B"]);
  EXPECT_TRUE(opened->RequireCompleteHistory(std::vector<ObjectId>{c}));
  auto refused = opened->RequireCompleteHistory(std::vector<ObjectId>{c, b_id});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Has(ErrorCode::Unsupported));
  EXPECT_NE(refused.error().message().find("git fetch --unshallow"), std::string::npos);
  EXPECT_NE(refused.error().message().find(ids["B"].substr(0, 7)), std::string::npos);
}

}  // namespace
}  // namespace quorvix::repo
