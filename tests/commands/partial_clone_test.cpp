// A partial clone (git clone --filter=blob:none) through the binary: the objects
// its filter left out are named as such, with the command that makes the history
// readable, and with QUORVIX_FETCH_MISSING=1 git fetches them first, so the push
// sends what a full clone's push sends.

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/push.h"
#include "common/testutil.h"

namespace {

using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::RunResult;
using qxtest::TempDir;

// What a record says, beside its batch.
std::vector<std::tuple<std::string, std::string, int64_t, int64_t, std::vector<qxtest::SentFile>>> Records(
    const FakeService& svc) {
  std::vector<std::tuple<std::string, std::string, int64_t, int64_t, std::vector<qxtest::SentFile>>> out;
  for (const qxtest::SentCommit& c : qxtest::SentCommits(svc)) {
    out.emplace_back(c.hash, c.branch, c.lines_added, c.lines_deleted, c.files);
  }
  return out;
}

TEST(PartialClone, IsNamedAndWithTheOptInPushedWhole) {
  QX_LINUX_ONLY("the clone is made through a file:// URL of this file system");
  TempDir tmp;
  GitRepo work(tmp / "work");
  for (int i = 0; i < 4; ++i) {
    work.Write("a.txt", "line " + std::to_string(i) + "\nsame\n");
    work.Write("b" + std::to_string(i) + ".txt", "b\n");
    work.Commit("c" + std::to_string(i), "2024-01-0" + std::to_string(i + 1) + "T10:00:00 +0000");
  }
  const std::string bare = tmp / "bare.git";
  ASSERT_EQ(qxtest::Run({"git", "clone", "-q", "--bare", work.dir(), bare}, "", GitRepo::BaseEnv()).status, 0);
  ASSERT_EQ(qxtest::Run({"git", "-C", bare, "config", "uploadpack.allowFilter", "true"}, "", GitRepo::BaseEnv()).status,
            0);
  const std::string url = "file://" + bare;
  ASSERT_EQ(qxtest::Run({"git", "clone", "-q", url, tmp / "full"}, "", GitRepo::BaseEnv()).status, 0);
  RunResult cloned =
      qxtest::Run({"git", "clone", "-q", "--filter=blob:none", url, tmp / "part"}, "", GitRepo::BaseEnv());
  ASSERT_EQ(cloned.status, 0) << cloned.err;

  // Without the opt-in: the missing object is a partial clone's, not damage.
  RunResult scan = qxtest::RunQuorvix({"scan"}, tmp / "part", GitRepo::BaseEnv());
  EXPECT_EQ(scan.status, 1);
  EXPECT_NE(scan.err.find(": object not found; this is a partial clone: its remote 'origin' holds the objects its "
                          "filter left out, which git fetches when it needs them and quorvix does not. Make the "
                          "history readable with 'git -c remote.origin.partialclonefilter= fetch --refetch -- origin' "
                          "(it downloads every object of the history once, about what a full clone downloads), or set "
                          "QUORVIX_FETCH_MISSING=1 to let quorvix run that git command first\n"),
            std::string::npos)
      << scan.err;
  EXPECT_EQ(scan.err.find("git fsck"), std::string::npos) << scan.err;
  FakeService refused;
  RunResult push = qxtest::Push(tmp / "part", refused, {}, GitRepo::BaseEnv());
  EXPECT_EQ(push.status, 1);
  EXPECT_NE(push.err.find("this is a partial clone"), std::string::npos) << push.err;
  EXPECT_TRUE(qxtest::PushRequests(refused).empty());

  // With it: git fetches the objects, and the records are a full clone's.
  FakeService full_svc, part_svc;
  RunResult full = qxtest::Push(tmp / "full", full_svc, {}, GitRepo::BaseEnv());
  ASSERT_EQ(full.status, 0) << full.err;
  qxtest::EnvChanges opt_in = GitRepo::BaseEnv();
  opt_in["QUORVIX_FETCH_MISSING"] = "1";
  RunResult part = qxtest::Push(tmp / "part", part_svc, {}, opt_in);
  ASSERT_EQ(part.status, 0) << part.out << part.err;
  EXPECT_NE(part.out.find("📥 Partial clone: git fetches the objects its filter left out from 'origin' "
                          "(QUORVIX_FETCH_MISSING)...\n"),
            std::string::npos)
      << part.out;
  EXPECT_EQ(Records(part_svc), Records(full_svc));
  EXPECT_EQ(Records(part_svc).size(), 4u);
}

}  // namespace
