#include <gtest/gtest.h>

#include "common/testutil.h"
#include "reader_fixtures.h"
#include "repo/repository.h"

namespace quorvix::repo {
namespace {

using qxtest::ScopedEnv;
using readertest::ScopedCwd;

DiscoveryOptions Options(std::string git_dir, std::string work_tree = "", std::vector<std::string> ceilings = {}) {
  DiscoveryOptions o;
  o.git_dir = std::move(git_dir);
  o.work_tree = std::move(work_tree);
  o.ceiling_dirs = std::move(ceilings);
  return o;
}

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
           {tmp / "linked", tmp / "work/.git"},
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

// A directory whose search found nothing.
const std::string kSearched = "not a git repository (or any of the parent directories)";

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

  // Each says what it found where it looked.
  EXPECT_EQ(OpenError(tmp / "missing"), "no such file or directory");
  EXPECT_EQ(OpenError(tmp / "missing/below"), "no such file or directory");
  EXPECT_EQ(OpenError(tmp / "plain-file"), "not a directory");
  EXPECT_EQ(OpenError(tmp / "plain-file/below"), "no such file or directory");
  EXPECT_EQ(OpenError(tmp / "empty"), kSearched);
  EXPECT_EQ(OpenError(tmp / "dangling"), "repository does not exist");
  EXPECT_EQ(OpenError(tmp / "badfile"), ".git file has no gitdir:  prefix");
  EXPECT_EQ(OpenError("~qx-no-such-user-4711/x"), "user: unknown user qx-no-such-user-4711");
}

TEST(OpenRepository, HeadMayLiveInPackedRefsOnly) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r", /*bare=*/true);
  ASSERT_EQ(OpenError(repo.dir()), "opened " + repo.dir());
  std::filesystem::remove(repo.dir() + "/HEAD");
  EXPECT_EQ(OpenError(repo.dir()), kSearched);
  qxtest::WriteFile(repo.dir() + "/packed-refs", std::string(40, 'a') + " HEAD\n");
  EXPECT_EQ(OpenError(repo.dir()), "opened " + repo.dir());
  // An empty HEAD file is a broken repository, reported as such.
  qxtest::WriteFile(repo.dir() + "/HEAD", "");
  EXPECT_EQ(OpenError(repo.dir()), "ref file is empty");
}

// "~/" needs the user's home, which the command reads and the scanner expands
// (tests/collect); the reader never takes it from the environment.
TEST(OpenRepository, DoesNotReadHomeFromTheEnvironment) {
  qxtest::TempDir home;
  qxtest::GitRepo repo(home / "work/app");
  repo.Commit("one");
  ScopedEnv env("HOME", home.path());
  EXPECT_EQ(OpenError("~/work/app"), "$HOME is not defined");
  auto opened = GitRepository::Open(home / "work/app");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->admin_dir(), home / "work/app/.git");
}

// A linked work tree: HEAD and the per-work-tree references from its own
// directory, every other reference, packed-refs and the objects from the common one.
TEST(OpenRepository, LinkedWorktreeReadsTheCommonDirectory) {
  qxtest::TempDir tmp;
  qxtest::GitRepo main(tmp / "main");
  main.Write("f", "1\n");
  const std::string one = main.Commit("one");
  main.Git({"worktree", "add", "-q", "-b", "wt", tmp / "wt"});
  main.Write("f", "2\n");
  const std::string two = main.Commit("two");
  main.Git({"pack-refs", "--all"});
  // A bisect reference of the main work tree must not show in the linked one.
  qxtest::WriteFile(main.dir() + "/.git/refs/bisect/bad", two + "\n");
  qxtest::WriteFile(main.dir() + "/.git/worktrees/wt/refs/bisect/good", one + "\n");

  auto repo = GitRepository::Open(tmp / "wt/");
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->admin_dir(), tmp / "main/.git/worktrees/wt");
  EXPECT_EQ(repo->common_dir(), tmp / "main/.git");
  EXPECT_EQ(repo->path(), tmp / "wt");
  auto head = repo->ResolveHead();
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->name, "refs/heads/wt");
  EXPECT_EQ(head->hash.Hex(), one);
  EXPECT_TRUE(repo->ReadCommit(*ObjectId::FromHex(two)));
  auto refs = repo->References();
  ASSERT_TRUE(refs) << refs.error().message();
  std::vector<std::string> names;
  for (const Reference& r : *refs) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"HEAD", "refs/bisect/good", "refs/heads/main", "refs/heads/wt"}));
}

// The configuration is read once, at open: what the run uses of it is what the
// open found, and a large file is parsed once however often it is asked for.
TEST(OpenRepository, ReadsTheConfigurationOnce) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r");
  repo.Commit("one");
  repo.Git({"remote", "add", "origin", "https://example.com/first.git"});
  repo.Git({"config", "extensions.worktreeConfig", "true"});
  repo.Git({"config", "--worktree", "user.name", "Worktree"});
  auto opened = GitRepository::Open(repo.dir());
  ASSERT_TRUE(opened) << opened.error().message();
  repo.Git({"remote", "set-url", "origin", "https://example.com/second.git"});
  repo.Git({"config", "--worktree", "user.name", "Changed"});
  for (int ask = 0; ask < 2; ++ask) {
    auto remotes = opened->Remotes();
    ASSERT_TRUE(remotes) << remotes.error().message();
    ASSERT_EQ(remotes->size(), 1u);
    EXPECT_EQ(remotes->front().urls, std::vector<std::string>{"https://example.com/first.git"});
    auto config = opened->Config();
    ASSERT_TRUE(config) << config.error().message();
    auto name = LastEntry(*config, "user.name");
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->value, "Worktree");
  }
  // A file that cannot be parsed is still the error of Config(), as read at open.
  qxtest::WriteFile(repo.dir() + "/.git/config.worktree", "[broken\n");
  auto broken = GitRepository::Open(repo.dir());
  ASSERT_TRUE(broken) << broken.error().message();
  EXPECT_FALSE(broken->Config().has_value());
}

// Parent directories are searched up to the root or a ceiling directory; the
// repository's path is the top of the work tree, or the bare directory.
TEST(OpenRepository, SearchesParentDirectories) {
  qxtest::TempDir tmp;
  qxtest::GitRepo work(tmp / "work");
  work.Write("sub/deep/file.txt", "x\n");
  work.Commit("one");
  qxtest::GitRepo bare(tmp / "bare.git", /*bare=*/true);
  qxtest::MakeDirs(tmp / "bare.git/objects/info/sub");
  qxtest::MakeDirs(tmp / "plain/dir");
  struct Case {
    std::string path;
    std::vector<std::string> ceilings;
    std::string want;  // path(), or the error
  };
  for (const Case& c : std::vector<Case>{
           {tmp / "work", {}, tmp / "work"},
           {tmp / "work/sub/deep", {}, tmp / "work"},
           {tmp / "work/sub/deep/", {tmp / "work/sub"}, kSearched},
           {tmp / "work/sub/deep", {tmp / "work"}, kSearched},
           {tmp / "work/sub/deep", {tmp / "work/sub/deep"}, tmp / "work"},  // the start itself is tried
           {tmp / "work/sub/deep", {"/", tmp / "other"}, tmp / "work"},
           {tmp / "work/.git/refs", {}, tmp / "work/.git"},  // inside it: no work tree, as for git
           {tmp / "bare.git/objects/info/sub", {}, tmp / "bare.git"},
           {tmp / "work/.git", {}, tmp / "work/.git"},
           {tmp / "plain/dir", {}, kSearched},
       }) {
    auto repo = GitRepository::Open(c.path, Options("", "", c.ceilings));
    EXPECT_EQ(repo ? repo->path() : repo.error().message(), c.want) << c.path;
  }
}

TEST(OpenRepository, GitDirAndWorkTreeFromTheEnvironment) {
  qxtest::TempDir tmp;
  qxtest::GitRepo work(tmp / "work");
  work.Write("sub/file.txt", "x\n");
  work.Commit("one");
  qxtest::GitRepo bare(tmp / "bare.git", /*bare=*/true);
  struct Case {
    std::string cwd;
    DiscoveryOptions options;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {tmp / "work", Options(".git"), tmp / "work"},
           {tmp / "work/sub", Options(tmp / "work/.git"), tmp / "work/sub"},  // git's rule: here is the top
           {tmp / "work/sub", Options("../.git", ".."), tmp / "work"},
           {tmp / "bare.git", Options("."), tmp / "bare.git"},
           {tmp.path(), Options("", tmp / "elsewhere"), kSearched},
           {tmp / "work/sub", Options("", tmp / "tree"), tmp / "tree"},
           {tmp / "work", Options(tmp / "nothing"), "repository does not exist"},
       }) {
    auto repo = GitRepository::Open(c.cwd, c.options);
    EXPECT_EQ(repo ? repo->path() : repo.error().message(), c.want) << c.cwd << " " << c.options.git_dir;
  }
}

TEST(OpenRepository, RefusesFormatsItCannotRead) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r");
  repo.Commit("one");
  const std::string config = repo.dir() + "/.git/config";
  struct Case {
    std::string text;
    std::string error;  // empty: opens
  };
  for (const Case& c : std::vector<Case>{
           {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tobjectFormat = sha512\n",
            "unsupported object format sha512 (extensions.objectFormat): SHA-1 and SHA-256 can be read"},
           {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\trefStorage = lmdb\n",
            "unsupported reference storage lmdb (extensions.refStorage): files and reftable references can be read"},
           {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tfrobnicate = yes\n",
            "unsupported repository extension: extensions.frobnicate"},
           {"[core]\n\trepositoryformatversion = 2\n", "unsupported repository format version 2"},
           {"[core]\n\trepositoryformatversion = 0\n[extensions]\n\tobjectformat = sha1\n",
            "unsupported repository: format version 0 with extensions of version 1: extensions.objectformat"},
           // Known and harmless to a reader (a partial clone's missing objects are
           // named when needed), or unknown under version 0: opens.
           {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tpartialClone = origin\n", ""},
           {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tobjectFormat = sha1\n\trefStorage = files\n"
            "\tnoop\n\tpreciousObjects = true\n\tworktreeConfig = true\n\trelativeWorktrees = true\n",
            ""},
           {"[core]\n\trepositoryformatversion = 0\n[extensions]\n\tfrobnicate = yes\n", ""},
       }) {
    qxtest::WriteFile(config, c.text);
    auto opened = GitRepository::Open(repo.dir());
    if (c.error.empty()) {
      EXPECT_TRUE(opened) << c.text << opened.error().message();
    } else {
      ASSERT_FALSE(opened) << c.text;
      EXPECT_EQ(opened.error().message(), c.error);
      EXPECT_TRUE(opened.error().Has(ErrorCode::Unsupported));
    }
  }
}

}  // namespace
}  // namespace quorvix::repo
