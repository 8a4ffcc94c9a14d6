#include <gtest/gtest.h>

#include "common/testutil.h"
#include "repo/repository.h"
#include "reader_fixtures.h"

namespace quorvix::repo {
namespace {

using readertest::ScopedCwd;
using readertest::ScopedEnv;

std::string OpenError(const std::string& path) {
  auto r = GitRepository::Open(path);
  return r ? "opened " + r->admin_dir() : r.error().message();
}

TEST(OpenRepository, FindsTheAdministrativeDirectory) {
  qxtest::TempDir tmp;
  qxtest::GitRepo work(tmp / "work");
  work.Commit("one");
  qxtest::GitRepo bare(tmp / "bare.git", /*bare=*/true);

  // A .git file as submodules and other tools write it: relative, white space around.
  qxtest::MakeDirs(tmp / "linked");
  qxtest::WriteFile(tmp / "linked/.git", "gitdir:  ../work/.git \nignored second line\n");
  qxtest::MakeDirs(tmp / "absolute");
  qxtest::WriteFile(tmp / "absolute/.git", "gitdir: " + (tmp / "bare.git"));

  struct Case {
    std::string path;
    std::string admin;
  };
  for (const Case& c : std::vector<Case>{
           {tmp / "work", tmp / "work/.git"},
           {tmp / "work/", tmp / "work/.git"},
           {tmp / "work/.git", tmp / "work/.git"},
           {tmp / "bare.git", tmp / "bare.git"},
           {tmp / "work/../bare.git", tmp / "bare.git"},
           {tmp / "linked", tmp / "linked/../work/.git"},
           {tmp / "absolute", tmp / "bare.git"},
       }) {
    auto repo = GitRepository::Open(c.path);
    ASSERT_TRUE(repo) << c.path << ": " << repo.error().message();
    EXPECT_EQ(repo->admin_dir(), c.admin) << c.path;
  }

  ScopedCwd cwd(tmp / "work");
  auto dot = GitRepository::Open(".");
  ASSERT_TRUE(dot) << dot.error().message();
  EXPECT_EQ(dot->admin_dir(), tmp / "work/.git");
  auto relative = GitRepository::Open("../bare.git");
  ASSERT_TRUE(relative) << relative.error().message();
  EXPECT_EQ(relative->admin_dir(), tmp / "bare.git");
}

TEST(OpenRepository, RefusesWhatIsNoRepository) {
  qxtest::TempDir tmp;
  qxtest::GitRepo work(tmp / "work");
  work.Write("sub/file.txt", "x\n");
  work.Commit("one");
  qxtest::MakeDirs(tmp / "empty");
  qxtest::WriteFile(tmp / "plain-file", "x");
  qxtest::MakeDirs(tmp / "badfile");
  qxtest::WriteFile(tmp / "badfile/.git", "not a pointer\n");
  qxtest::MakeDirs(tmp / "dangling");
  qxtest::WriteFile(tmp / "dangling/.git", "gitdir: ../nowhere\n");

  for (const std::string& path : {tmp / "work/sub", tmp / "missing", tmp / "empty", tmp / "plain-file",
                                  tmp / "dangling"}) {
    EXPECT_EQ(OpenError(path), "repository does not exist") << path;
  }
  EXPECT_EQ(OpenError(tmp / "badfile"), ".git file has no gitdir:  prefix");
  EXPECT_EQ(OpenError("~qx-no-such-user-4711/x"), "user: unknown user qx-no-such-user-4711");
}

TEST(OpenRepository, HeadMayLiveInPackedRefsOnly) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r", /*bare=*/true);
  ASSERT_EQ(OpenError(repo.dir()), "opened " + repo.dir());
  std::filesystem::remove(repo.dir() + "/HEAD");
  EXPECT_EQ(OpenError(repo.dir()), "repository does not exist");
  qxtest::WriteFile(repo.dir() + "/packed-refs", std::string(40, 'a') + " HEAD\n");
  EXPECT_EQ(OpenError(repo.dir()), "opened " + repo.dir());
  // An empty HEAD file is a broken repository, reported as such.
  qxtest::WriteFile(repo.dir() + "/HEAD", "");
  EXPECT_EQ(OpenError(repo.dir()), "ref file is empty");
}

TEST(OpenRepository, ExpandsHomeDirectory) {
  qxtest::TempDir home;
  qxtest::GitRepo repo(home / "work/app");
  repo.Commit("one");
  ScopedEnv env("HOME", home.path());
  auto opened = GitRepository::Open("~/work/app");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->admin_dir(), home / "work/app/.git");
}

// A linked work tree's administrative directory keeps its references and objects
// in the shared directory, which is not followed: it opens, but HEAD's branch is
// not found there.
TEST(OpenRepository, DoesNotFollowCommondir) {
  qxtest::TempDir tmp;
  qxtest::GitRepo main(tmp / "main");
  main.Commit("one");
  main.Git({"worktree", "add", "-q", "-b", "wt", tmp / "wt"});
  auto repo = GitRepository::Open(tmp / "wt");
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->admin_dir(), tmp / "main/.git/worktrees/wt");
  auto head = repo->ResolveHead();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().message(), "reference not found");
  EXPECT_EQ(repo->ReadCommit(*ObjectId::FromHex(main.Head())).error().message(), "object not found");
}

}  // namespace
}  // namespace quorvix::repo
