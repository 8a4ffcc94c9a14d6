// Where a collector really runs: several checkouts of one repository and CI
// checkouts. Every checkout of a repository pushes under one repository ID, and
// each commit arrives with the branch a person would name, through the built
// binary against the local test service.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/push.h"
#include "common/testutil.h"
#include "support/uuid.h"

namespace {

using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::LineAfter;
using qxtest::RunResult;
using qxtest::TempDir;

RunResult PushVerbose(const std::string& dir, const FakeService& svc, const qxtest::EnvChanges& env = {}) {
  return qxtest::Push(dir, svc, {"-v"}, env);
}

// What a checkout's push says of the repository: its name, its ID and where the ID comes from.
struct Said {
  std::string name, id, identity;
  bool operator==(const Said&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Said& s) {
  return os << "{" << s.name << ", " << s.id << ", " << s.identity << "}";
}

Said Told(const RunResult& r) {
  return {LineAfter(r.out, "Repository: "), LineAfter(r.out, "Repository ID: "), LineAfter(r.out, "   Identity: ")};
}

TEST(Checkouts, EveryCheckoutOfARepositoryIsOneRepositoryOnTheService) {
  TempDir tmp;
  // Without a remote: the main work tree's path, from wherever the push runs.
  GitRepo top(tmp / "app");
  top.Write("sub/a.txt", "a\n");
  top.Commit("one", "2024-01-01T10:00:00 +0000");
  top.Git({"worktree", "add", "-q", "-b", "side", tmp / "side"});
  const Said path_based{"app", quorvix::UuidV5Url(qxtest::ShownPath(top.dir())),
                        qxtest::ShownPath(top.dir()) + " (path, no remote)"};
  {
    FakeService svc;
    for (const std::string& dir : {top.dir(), top.dir() + "/sub", tmp / "side", top.dir() + "/.git"}) {
      SCOPED_TRACE(dir);
      RunResult r = PushVerbose(dir, svc);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(Told(r), path_based);
    }
    EXPECT_EQ(svc.Held().size(), 1u);
  }

  // With remotes: the remote's address, however its URL is written.
  GitRepo laptop(tmp / "laptop");
  laptop.Commit("one", "2024-01-01T10:00:00 +0000");
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> git;  // run in the repository before the push
    std::string address;
    std::string remote;
  };
  const std::vector<Case> cases = {
      {"scp-like", {{"remote", "add", "origin", "git@github.com:org/repo.git"}}, "github.com/org/repo", "origin"},
      {"ssh URL", {{"remote", "set-url", "origin", "ssh://git@github.com/org/repo"}}, "github.com/org/repo", "origin"},
      {"https URL with a user and slash",
       {{"remote", "set-url", "origin", "https://user@GitHub.com/org/repo.git/"}},
       "github.com/org/repo",
       "origin"},
      // The fork workflow: main tracks upstream, a feature branch tracks origin;
      // the ID is upstream's whatever is checked out.
      {"upstream before origin",
       {{"remote", "add", "upstream", "https://example.com/Up/Repo.git"}, {"config", "branch.main.remote", "upstream"}},
       "example.com/Up/Repo",
       "upstream"},
      {"upstream on a branch that tracks origin",
       {{"checkout", "-q", "-b", "feature"}, {"config", "branch.feature.remote", "origin"}},
       "example.com/Up/Repo",
       "upstream"},
      {"origin, when upstream has no URL",
       {{"config", "--unset", "remote.upstream.url"}},
       "github.com/org/repo",
       "origin"},
      {"the first remote, without upstream or origin",
       {{"remote", "remove", "origin"},
        {"config", "--remove-section", "remote.upstream"},
        {"remote", "add", "zeta", "https://z.example/r"},
        {"remote", "add", "alpha", "https://a.example/r"}},
       "z.example/r",
       "zeta"},
  };
  FakeService svc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& args : c.git) laptop.Git(args);
    RunResult r = PushVerbose(laptop.dir(), svc);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Told(r), (Said{"laptop", quorvix::UuidV5Url(c.address), c.address + " (remote '" + c.remote + "')"}));
  }
  EXPECT_EQ(svc.Held().size(), 3u);  // github.com/org/repo, example.com/Up/Repo, z.example/r
}

// Addresses that name one repository give one ID; an address set by the user
// wins over the remotes, and push -v and status say where it was set.
TEST(Checkouts, OneIdentityForLetterCaseAzureFormsAndAnOverride) {
  TempDir tmp;
  GitRepo laptop(tmp / "laptop");
  laptop.Commit("one", "2024-01-01T10:00:00 +0000");
  laptop.Git({"remote", "add", "origin", "https://github.com/Org/Repo.git"});
  FakeService svc;
  struct Case {
    std::string name;
    std::string origin;  // origin's URL for the run
    qxtest::EnvChanges env;
    bool config_file;      // whether the run reads the configuration file above
    std::string identity;  // the identity line's text
  };
  const std::string config = tmp / "config.yaml";
  qxtest::WriteFile(config, "repository_url: git@GitHub.com:Org/Other.git\n");
  const std::vector<Case> cases = {
      {"letter case on GitHub", "https://github.com/Org/Repo.git", {}, false, "github.com/org/repo (remote 'origin')"},
      {"letter case kept elsewhere",
       "https://git.example/Org/Repo.git",
       {},
       false,
       "git.example/Org/Repo (remote 'origin')"},
      {"Azure DevOps over HTTPS",
       "https://Org@dev.azure.com/Org/Proj/_git/Repo",
       {},
       false,
       "dev.azure.com/org/proj/_git/repo (remote 'origin')"},
      {"Azure DevOps over SSH",
       "git@ssh.dev.azure.com:v3/org/Proj/repo",
       {},
       false,
       "dev.azure.com/org/proj/_git/repo (remote 'origin')"},
      {"the variable over the remote",
       "https://git.example/Org/Repo.git",
       {{"QUORVIX_REPOSITORY_URL", "https://github.com/org/repo"}},
       false,
       "github.com/org/repo (set by QUORVIX_REPOSITORY_URL)"},
      {"the configuration key",
       "https://git.example/Org/Repo.git",
       {},
       true,
       "github.com/org/other (set by repository_url in '" + config + "')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    laptop.Git({"remote", "set-url", "origin", c.origin});
    std::vector<std::string> flags = {"-v"};
    if (c.config_file) flags = {"-v", "--config", config};
    RunResult r = qxtest::Push(laptop.dir(), svc, flags, c.env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string address = c.identity.substr(0, c.identity.find(' '));
    EXPECT_EQ(Told(r), (Said{"laptop", quorvix::UuidV5Url(address), c.identity}));
    std::vector<std::string> status = {"status"};
    if (c.config_file) status = {"--config", config, "status"};
    RunResult st = qxtest::RunQuorvix(status, laptop.dir(), qxtest::QuorvixEnv(c.env));
    EXPECT_EQ(LineAfter(st.out, "   Identity: "), c.identity) << st.out << st.err;
  }
  EXPECT_EQ(svc.Held().size(), 4u);  // github.com/org/repo, git.example/Org/Repo, Azure's, github.com/org/other
}

// A CI job's shallow clone after a full push from a laptop: both are one
// repository, so the CI job sends only what is new.
TEST(Checkouts, AShallowCiCloneFollowsAFullPushFromAnotherClone) {
  TempDir tmp;
  GitRepo origin(tmp / "origin", true);
  GitRepo laptop(tmp / "laptop");
  laptop.Git({"remote", "add", "origin", origin.dir()});
  for (int i = 0; i < 4; ++i) {
    laptop.Write("f.txt", std::to_string(i) + "\n");
    laptop.Commit("c" + std::to_string(i), "2024-01-0" + std::to_string(i + 1) + "T10:00:00 +0000");
  }
  laptop.Git({"push", "-q", "origin", "main"});
  FakeService svc;
  ASSERT_EQ(PushVerbose(laptop.dir(), svc).status, 0);

  laptop.Write("f.txt", "new\n");
  const std::string fresh = laptop.Commit("new", "2024-01-09T10:00:00 +0000");
  laptop.Git({"push", "-q", "origin", "main"});
  RunResult clone =
      qxtest::Run({"git", "clone", "-q", "--depth", "2", "file://" + origin.dir(), tmp / "ci"}, "", GitRepo::BaseEnv());
  ASSERT_EQ(clone.status, 0) << clone.err;
  RunResult ci = PushVerbose(tmp / "ci", svc);
  ASSERT_EQ(ci.status, 0) << ci.out << ci.err;
  EXPECT_EQ(LineAfter(ci.out, "Repository ID: "), quorvix::UuidV5Url(qxtest::ShownPath(origin.dir())));
  EXPECT_NE(ci.out.find("Found 1 commits to push"), std::string::npos) << ci.out;
  auto held = svc.Held();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.begin()->second.size(), 5u);
  EXPECT_EQ(held.begin()->second.at(fresh), "main");
}

// A pull request's job checks out the merge GitHub made (refs/pull/7/merge): push
// uploads nothing of it and says how to run the job on branches, and the next
// job on main, in a shallow clone, pushes what is new.
TEST(Checkouts, APullRequestMergeIsNeverUploadedAndTheNextBranchJobPushes) {
  TempDir tmp;
  GitRepo origin(tmp / "origin");
  for (int i = 1; i <= 3; ++i) {
    origin.Write("m.txt", std::to_string(i) + "\n");
    origin.Commit("m" + std::to_string(i), "2024-01-0" + std::to_string(i) + "T10:00:00 +0000");
  }
  FakeService svc;
  auto clone = [&](const std::string& name, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"git", "clone", "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"file://" + origin.dir(), tmp / name});
    RunResult r = qxtest::Run(args, "", GitRepo::BaseEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    return tmp / name;
  };
  ASSERT_EQ(PushVerbose(clone("laptop", {}), svc).status, 0);

  origin.Git({"checkout", "-q", "-b", "feature"});
  origin.Write("f.txt", "f\n");
  origin.Commit("f1", "2024-01-05T10:00:00 +0000");
  origin.Git({"checkout", "-q", "main"});
  origin.Git({"merge", "-q", "--no-ff", "-m", "Merge feature into main", "feature"});
  origin.Git({"update-ref", "refs/pull/7/merge", origin.Head()});
  origin.Git({"reset", "-q", "--hard", "HEAD~1"});
  const std::string pr = clone("pr", {"--depth", "50"});
  GitRepo pr_repo(pr);
  pr_repo.Git({"fetch", "-q", "--depth", "50", "origin", "+refs/pull/7/merge:refs/remotes/pull/7/merge"});
  pr_repo.Git({"checkout", "-q", "--detach", "refs/remotes/pull/7/merge"});
  const qxtest::EnvChanges pr_env = {{"GITHUB_REF", "refs/pull/7/merge"},
                                     {"GITHUB_EVENT_NAME", "pull_request"},
                                     {"GITHUB_HEAD_REF", "feature"},
                                     {"GITHUB_BASE_REF", "main"}};
  const size_t before = svc.Requests().size();
  RunResult refused = PushVerbose(pr, svc, pr_env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Error: this checkout is the merge commit the CI made for a pull or merge request "
                             "(GITHUB_REF=refs/pull/7/merge), a commit on no branch: quorvix pushes branches. Run the "
                             "job on pushes to branches"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(svc.Requests().size(), before);
  RunResult status = qxtest::RunAgainst("status", pr, svc, {}, pr_env);
  EXPECT_EQ(status.status, 0);
  EXPECT_TRUE(status.err.starts_with("⚠️  push refuses this checkout: this checkout is the merge commit"))
      << status.err;

  // The next job on main, two commits deep, sends its one new commit.
  origin.Write("m.txt", "4\n");
  const std::string m4 = origin.Commit("m4", "2024-01-06T10:00:00 +0000");
  RunResult next = PushVerbose(clone("next", {"--depth", "2"}), svc, {{"GITHUB_REF", "refs/heads/main"}});
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  auto held = svc.Held();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.begin()->second.at(m4), "main");
  for (const auto& [hash, branch] : held.begin()->second) EXPECT_NE(branch, "") << hash;
}

// A CI checkout: HEAD detached, the branches only as remote-tracking ones, and the
// CI's variables naming the branch it builds.
//   main:    m1 <- m2 <- m3
//   feature:       m2 <- f1 <- f2
//   pull/7/merge:  M (m3, f2), as a pull request's checkout leaves it
TEST(Checkouts, CiCheckoutsNameTheBranchAPersonWould) {
  TempDir tmp;
  GitRepo origin(tmp / "origin");
  std::map<std::string, std::string> c;
  auto commit = [&](const std::string& name, int day) {
    origin.Write(name + ".txt", name + "\n");
    c[name] = origin.Commit(name, "2024-01-0" + std::to_string(day) + "T10:00:00 +0000");
  };
  commit("m1", 1);
  commit("m2", 2);
  origin.Git({"checkout", "-q", "-b", "feature"});
  commit("f1", 3);
  commit("f2", 4);
  origin.Git({"checkout", "-q", "main"});
  commit("m3", 5);
  origin.Git({"merge", "-q", "--no-ff", "-m", "M", "feature"});
  c["M"] = origin.Head();
  origin.Git({"update-ref", "refs/pull/7/merge", c["M"]});
  origin.Git({"reset", "-q", "--hard", "HEAD~1"});

  // As GitLab, Jenkins or actions/checkout make it: no local branch.
  GitRepo ci(tmp / "ci");
  ci.Git({"remote", "add", "origin", origin.dir()});
  ci.Git({"fetch", "-q", "origin", "+refs/heads/*:refs/remotes/origin/*"});
  ci.Git({"fetch", "-q", "origin", "+refs/pull/7/merge:refs/remotes/pull/7/merge"});

  const std::map<std::string, std::string> main_only = {{"m1", "main"}, {"m2", "main"}, {"m3", "main"}};
  const std::map<std::string, std::string> listing = {{"m1", "feature"}, {"m2", "feature"}, {"m3", "main"}};
  struct Case {
    std::string name;
    std::string head;          // the commit HEAD is detached at
    bool remote_head = false;  // refs/remotes/origin/HEAD names origin/main
    qxtest::EnvChanges env;    // the CI's variables
    std::map<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {"the remote's default first", "m3", true, {}, main_only},
      {"remote-tracking branches named without the remote",
       "f2",
       true,
       {},
       {{"m1", "main"}, {"m2", "main"}, {"f1", "feature"}, {"f2", "feature"}}},
      // Without a default, the branch listed first; a pull request's ref is no branch.
      {"no default, no CI variable", "m3", false, {}, listing},
      {"pull request, no CI variable",
       "M",
       false,
       {},
       {{"m1", "feature"}, {"m2", "feature"}, {"m3", "main"}, {"f1", "feature"}, {"f2", "feature"}, {"M", ""}}},
      {"GitHub branch", "m3", false, {{"GITHUB_REF", "refs/heads/main"}, {"GITHUB_REF_NAME", "main"}}, main_only},
      {"GitHub tag: no branch named",
       "m3",
       false,
       {{"GITHUB_REF", "refs/tags/v1"}, {"GITHUB_REF_NAME", "v1"}},
       listing},
      {"GitLab", "m3", false, {{"CI_COMMIT_BRANCH", "main"}}, main_only},
      {"Buildkite", "m3", false, {{"BUILDKITE_BRANCH", "main"}}, main_only},
      {"CircleCI", "m3", false, {{"CIRCLE_BRANCH", "main"}}, main_only},
      {"Jenkins", "m3", false, {{"BRANCH_NAME", "main"}}, main_only},
      // A merge request's or pull request's target, or GitLab's default branch,
      // keeps its commits when the clone has no default.
      {"GitLab merge request",
       "f2",
       false,
       {{"CI_MERGE_REQUEST_SOURCE_BRANCH_NAME", "feature"}, {"CI_MERGE_REQUEST_TARGET_BRANCH_NAME", "main"}},
       {{"m1", "main"}, {"m2", "main"}, {"f1", "feature"}, {"f2", "feature"}}},
      {"GitLab branch with its default branch",
       "f2",
       false,
       {{"CI_COMMIT_BRANCH", "feature"}, {"CI_DEFAULT_BRANCH", "main"}},
       {{"m1", "main"}, {"m2", "main"}, {"f1", "feature"}, {"f2", "feature"}}},
      {"GitHub pull request with its base",
       "f2",
       false,
       {{"GITHUB_HEAD_REF", "feature"}, {"GITHUB_BASE_REF", "main"}},
       {{"m1", "main"}, {"m2", "main"}, {"f1", "feature"}, {"f2", "feature"}}},
      {"a target the clone lacks names nothing",
       "f2",
       false,
       {{"CI_COMMIT_BRANCH", "feature"}, {"CI_DEFAULT_BRANCH", "trunk"}},
       {{"m1", "feature"}, {"m2", "feature"}, {"f1", "feature"}, {"f2", "feature"}}},
      // The remote's default names its own commits; the CI's branch comes next.
      {"CI variable after the remote's default",
       "f2",
       true,
       {{"CI_COMMIT_BRANCH", "feature"}},
       {{"m1", "main"}, {"m2", "main"}, {"f1", "feature"}, {"f2", "feature"}}},
  };
  // The branch the service holds for each named commit it holds.
  auto branches_held = [&](const FakeService& svc) {
    std::map<std::string, std::string> got;
    auto held = svc.Held();
    EXPECT_EQ(held.size(), 1u);
    if (held.empty()) return got;
    for (const auto& [name, hash] : c) {
      if (auto it = held.begin()->second.find(hash); it != held.begin()->second.end()) got[name] = it->second;
    }
    return got;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ci.Git({"checkout", "-q", "--detach", c.at(k.head)});
    if (k.remote_head) {
      ci.Git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
    } else {
      ci.TryGit({"symbolic-ref", "--delete", "refs/remotes/origin/HEAD"});
    }
    FakeService svc;
    RunResult r = PushVerbose(ci.dir(), svc, k.env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(branches_held(svc), k.want);
  }

  // A branch checked out is the branch, whatever the CI says.
  ci.Git({"checkout", "-q", "-b", "main", "origin/main"});
  FakeService svc;
  ASSERT_EQ(PushVerbose(ci.dir(), svc, {{"BRANCH_NAME", "feature"}}).status, 0);
  auto held = svc.Held();
  ASSERT_EQ(held.size(), 1u);
  for (const auto& [hash, branch] : held.begin()->second) EXPECT_EQ(branch, "main") << hash;

  // Another local branch checked out: the remote's default still names what the two share.
  ci.Git({"checkout", "-q", "-b", "feature", "origin/feature"});
  ci.Git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  FakeService on_feature;
  ASSERT_EQ(PushVerbose(ci.dir(), on_feature).status, 0);
  EXPECT_EQ(branches_held(on_feature),
            (std::map<std::string, std::string>{{"m1", "main"}, {"m2", "main"}, {"f1", "feature"}, {"f2", "feature"}}));
}

}  // namespace
