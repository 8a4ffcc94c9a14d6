// The layouts git users meet, through the built binary: a sub-directory of the
// work tree, a linked work tree, a shallow clone, the environment of a hook, a
// format the reader refuses. Each ends in what the top directory gives, or in a
// clear error.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile/hostile_util.h"
#include "support/uuid.h"

namespace {

using hostile::Measured;
using hostile::RunBinary;
using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::LineAfter;
using qxtest::SentCommits;
using qxtest::ServiceEnv;
using qxtest::TempDir;
using qxtest::WriteFile;

constexpr const char* kToken = "t0k";

std::string RepositoryId(const Measured& push) { return LineAfter(push.out, "Repository ID: "); }

// Everything the service received, bodies and paths, in one text.
std::string AllSent(const FakeService& svc) {
  std::string out;
  for (const auto& r : svc.Requests()) out += r.method + " " + r.path + "\n" + r.body + "\n";
  return out;
}

// Three commits, a file in a sub-directory, a remote whose URL holds a token and
// a lock file left by an interrupted git command.
struct Fixture {
  TempDir tmp;
  GitRepo repo{tmp / "app"};
  std::vector<std::string> commits;
  Fixture() {
    repo.Write("a.txt", "alpha\n");
    commits.push_back(repo.Commit("one", "2024-01-01T10:00:00 +0000"));
    repo.Write("src/deep/b.txt", "beta\nbeta\n");
    commits.push_back(repo.Commit("two", "2024-01-02T10:00:00 +0000"));
    repo.Write("src/deep/b.txt", "beta\n");
    commits.push_back(repo.Commit("three", "2024-01-03T10:00:00 +0000"));
    repo.Git({"remote", "add", "origin", "https://ghp_s3cretToken@github.com/acme/app.git?x=1#f"});
    WriteFile(repo.dir() + "/.git/refs/heads/main.lock", commits[1] + "\n");
  }
};

TEST(Layouts, SubdirectoryScansAndPushesAsTheTop) {
  Fixture f;
  Measured top = RunBinary({"scan", "-v"}, f.repo.dir());
  ASSERT_EQ(top.status, 0) << top.err;
  EXPECT_EQ(LineAfter(top.out, "Name: "), "app");
  EXPECT_EQ(LineAfter(top.out, "URL: "), "https://github.com/acme/app.git");
  EXPECT_EQ(LineAfter(top.out, "Branches ("), "1):");  // main.lock is no branch
  EXPECT_EQ(top.out.find("ghp_"), std::string::npos);
  for (const auto& [args, cwd] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"scan", "-v"}, f.repo.dir() + "/src/deep"},
           {{"scan", "-v", "."}, f.repo.dir()},
           {{"scan", "-v", "src/deep"}, f.repo.dir()},
       }) {
    Measured r = RunBinary(args, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, top.out) << args.back() << " in " << cwd;
  }

  FakeService from_top({.token = kToken});
  Measured a = RunBinary({"push"}, f.repo.dir(), ServiceEnv(from_top.url(), kToken));
  ASSERT_EQ(a.status, 0) << a.err;
  FakeService from_sub({.token = kToken});
  Measured b = RunBinary({"push"}, f.repo.dir() + "/src/deep", ServiceEnv(from_sub.url(), kToken));
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_FALSE(RepositoryId(a).empty());
  EXPECT_EQ(RepositoryId(b), RepositoryId(a));
  EXPECT_EQ(LineAfter(b.out, "Repository: "), "app");
  EXPECT_EQ(SentCommits(from_sub).size(), 3u);
  // The token in the remote's URL is uploaded nowhere; the URL without it is.
  const std::string sent = AllSent(from_sub);
  EXPECT_EQ(sent.find("ghp_"), std::string::npos);
  EXPECT_NE(sent.find("\"https://github.com/acme/app.git\""), std::string::npos) << sent;
}

// The environment git gives a hook names the repository and its work tree,
// wherever the hook runs.
TEST(Layouts, GitDirAndWorkTreeFromTheEnvironment) {
  Fixture f;
  qxtest::MakeDirs(f.tmp / "elsewhere");
  FakeService from_top({.token = kToken});
  Measured a = RunBinary({"push"}, f.repo.dir(), ServiceEnv(from_top.url(), kToken));
  ASSERT_EQ(a.status, 0) << a.err;

  FakeService hook({.token = kToken});
  qxtest::EnvChanges env = ServiceEnv(hook.url(), kToken);
  env["GIT_DIR"] = f.repo.dir() + "/.git";
  env["GIT_WORK_TREE"] = f.repo.dir();
  Measured b = RunBinary({"push"}, f.tmp / "elsewhere", env);
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(RepositoryId(b), RepositoryId(a));
  EXPECT_EQ(SentCommits(hook).size(), 3u);

  // GIT_DIR alone: the working directory is the top of the work tree, as for git.
  Measured scan = RunBinary({"scan"}, f.tmp / "elsewhere", {{"GIT_DIR", f.repo.dir() + "/.git"}});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(LineAfter(scan.out, "Name: "), "elsewhere");
  EXPECT_EQ(LineAfter(scan.out, "Total Commits: "), "3");
  // A ceiling directory stops the search.
  Measured ceiling = RunBinary({"scan"}, f.repo.dir() + "/src/deep", {{"GIT_CEILING_DIRECTORIES", f.repo.dir()}});
  EXPECT_EQ(ceiling.status, 1);
  EXPECT_EQ(ceiling.err, "Error: failed to create scanner: failed to open repository at '" +
                             qxtest::ShownPath(f.repo.dir() + "/src/deep") +
                             "': not a git repository (or any of the parent directories)\n");
}

TEST(Layouts, LinkedWorktree) {
  Fixture f;
  f.repo.Git({"worktree", "add", "-q", "-b", "side", f.tmp / "side", f.commits[1]});
  GitRepo side(f.tmp / "side");
  side.Write("c.txt", "gamma\n");
  const std::string own = side.Commit("side work", "2024-01-04T10:00:00 +0000");

  Measured scan = RunBinary({"scan", "-v"}, f.tmp / "side");
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(LineAfter(scan.out, "Name: "), "app");  // the repository's, not the work tree's
  EXPECT_EQ(LineAfter(scan.out, "Total Commits: "), "3");
  EXPECT_EQ(LineAfter(scan.out, "Total Files: "), "3");
  EXPECT_EQ(LineAfter(scan.out, "URL: "), "https://github.com/acme/app.git");
  EXPECT_EQ(LineAfter(scan.out, "Branches ("), "2):");

  FakeService svc({.token = kToken});
  Measured push = RunBinary({"push"}, f.tmp / "side", ServiceEnv(svc.url(), kToken));
  ASSERT_EQ(push.status, 0) << push.err;
  auto sent = SentCommits(svc);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].hash, own);  // HEAD, after its parents
  EXPECT_EQ(sent[2].branch, "side");
  EXPECT_EQ(sent[2].Paths(), std::vector<std::string>{"c.txt"});
}

TEST(Layouts, ShallowClone) {
  TempDir tmp;
  GitRepo origin(tmp / "origin");
  std::vector<std::string> c;
  for (int i = 0; i < 4; ++i) {
    origin.Write("f.txt", std::string(static_cast<size_t>(i + 1), 'x') + "\n" + std::to_string(i) + "\n");
    c.push_back(origin.Commit("c" + std::to_string(i), "2024-01-0" + std::to_string(i + 1) + "T10:00:00 +0000"));
  }
  qxtest::RunResult clone =
      qxtest::Run({"git", "clone", "-q", "--depth", "2", "file://" + origin.dir(), tmp / "ci"}, "", GitRepo::BaseEnv());
  ASSERT_EQ(clone.status, 0) << clone.err;
  const std::string dir = tmp / "ci";

  // The boundary c2 counts as a commit without lines; c3 changes two lines.
  Measured scan = RunBinary({"scan"}, dir);
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(LineAfter(scan.out, "Total Commits: "), "2");
  EXPECT_EQ(LineAfter(scan.out, "Lines Added: "), "2");
  EXPECT_EQ(LineAfter(scan.out, "Lines Deleted: "), "2");
  EXPECT_EQ(LineAfter(scan.out, "Date Range: "), "2024-01-03 to 2024-01-04");
  EXPECT_EQ(scan.err,
            "\u26A0\uFE0F  This is a shallow clone: the totals cover only the commits present in it "
            "('git fetch --unshallow' fetches the whole history)\n");

  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> seed;
    bool refused;
  };
  for (const Case& k : std::vector<Case>{
           {"incremental: only c3 to send", {}, false},
           {"new repository: the boundary would be sent", {}, true},
           {"last sync below the boundary", {}, true},
       }) {
    SCOPED_TRACE(k.name);
    // The clone is its origin on the service: the ID comes from the remote's address.
    FakeService probe({.token = kToken, .seed_repos = {{"none", ""}}});
    std::string id = RepositoryId(RunBinary({"push"}, dir, ServiceEnv(probe.url(), kToken)));
    ASSERT_EQ(id, quorvix::UuidV5Url(qxtest::ShownPath(origin.dir())));
    // The service holds what was sent up to its last synced commit.
    std::vector<std::pair<std::string, std::string>> seed;
    std::vector<std::pair<std::string, int>> held;
    if (k.name.starts_with("incremental")) seed = {{id, c[2]}}, held = {{id, 3}};
    if (k.name.starts_with("last sync")) seed = {{id, c[0]}}, held = {{id, 1}};
    FakeService svc({.token = kToken, .seed_repos = seed, .seed_held = held});
    Measured push = RunBinary({"push"}, dir, ServiceEnv(svc.url(), kToken));
    if (!k.refused) {
      ASSERT_EQ(push.status, 0) << push.err;
      auto sent = SentCommits(svc);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].hash, c[3]);
      EXPECT_EQ(sent[0].lines_added, 2);
      continue;
    }
    EXPECT_EQ(push.status, 1);
    EXPECT_EQ(hostile::FirstErrorMessage(push.err),
              "this is a shallow clone: the parents of commit " + c[2].substr(0, 7) +
                  " are not in it, so its history cannot be sent whole; fetch the whole history with "
                  "'git fetch --unshallow' and push again");
    EXPECT_EQ(qxtest::PushRequests(svc).size(), 0u);
    for (const auto& r : svc.Requests()) EXPECT_EQ(r.method, "GET") << r.path;  // not even registered
  }
}

TEST(Layouts, FormatsItCannotReadAreRefusedAtOpen) {
  TempDir tmp;
  qxtest::RunResult init =
      qxtest::Run({"git", "init", "-q", "--object-format=sha256", tmp / "s256"}, "", GitRepo::BaseEnv());
  ASSERT_EQ(init.status, 0) << init.err;
  GitRepo s256(tmp / "s256");
  s256.Write("a", "a\n");
  s256.Commit("one");
  GitRepo reftable(tmp / "reftable");
  reftable.Commit("one");
  WriteFile(reftable.dir() + "/.git/config",
            "[core]\n\trepositoryformatversion = 1\n[extensions]\n\trefStorage = reftable\n");
  struct Case {
    std::string dir, error;
  };
  for (const Case& c : std::vector<Case>{
           {s256.dir(),
            "unsupported object format sha256 (extensions.objectFormat): only SHA-1 repositories can be "
            "read"},
           {reftable.dir(),
            "unsupported reference storage reftable (extensions.refStorage): only loose and packed "
            "references can be read"},
       }) {
    Measured r = RunBinary({"scan"}, c.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(hostile::FirstErrorMessage(r.err),
              "failed to create scanner: failed to open repository at '" + qxtest::ShownPath(c.dir) + "': " + c.error);
  }
}

}  // namespace
