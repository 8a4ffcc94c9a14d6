// Black-box tests of `status` and `init` against the local test service: status
// reports what the service holds and exactly what a following push acts on; init
// succeeds only when such a push would find everything it needs.

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/history.h"
#include "common/push.h"
#include "common/testutil.h"
#include "config/config.h"
#include "support/uuid.h"

namespace {

using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::RunResult;
using qxtest::TempDir;

constexpr const char* kToken = "status-token";

// A handler's error: the message once, without the usage block.
std::string Failure(const std::string& message) { return "Error: " + message + "\n"; }

// The repositories here have no remote: the ID comes from the path.
std::string Identity(const GitRepo& repo) {
  const std::string name = std::filesystem::path(repo.dir()).filename().string();
  return "\U0001F4C1 Repository: " + name +
         "\n\U0001F511 Repository ID: " + quorvix::UuidV5Url(qxtest::ShownPath(repo.dir())) +
         "\n   Identity: " + qxtest::ShownPath(repo.dir()) + " (path, no remote)\n";
}

const std::string kHeader = "\U0001F4CA Repository Status:\n";

std::string NotRegistered(size_t pending) {
  return "\U0001F4DD Repository not registered with Quorvix Cloud (run 'quorvix push' to register it)\n" + kHeader +
         "   Last Sync: (not synced)\n   Commits Synced: 0\n   Pending Commits: " + std::to_string(pending) + "\n";
}

// Registered, nothing synced yet.
std::string NotSynced(size_t pending) {
  return kHeader + "   Last Sync: (not synced)\n   Commits Synced: 0\n   Pending Commits: " + std::to_string(pending) +
         "\n";
}

std::string Unknown(size_t pending) {
  return kHeader + "   Pending Commits: " + std::to_string(pending) + " (all commits from HEAD; sync state unknown)\n";
}

// The block of a registered repository; the service's sync date is written DATE
// (see WithoutDates).
std::string Synced(const std::string& hash, int64_t total, size_t pending) {
  return kHeader + "   Last Sync: " + hash.substr(0, 7) + " (DATE)\n   Commits Synced: " + std::to_string(total) +
         "\n   Pending Commits: " + std::to_string(pending) + "\n";
}

// The service records the time of its last push; its shape is checked, not its value.
std::string WithoutDates(const std::string& out) {
  static const std::regex date(R"(\(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\))");
  return std::regex_replace(out, date, "(DATE)");
}

qxtest::EnvChanges ServiceEnv(const FakeService& svc, const std::string& token = kToken) {
  return qxtest::ServiceEnv(svc.url(), token);
}

// `n` commits on main, checked out; dates rise with `first`.
void Commits(const GitRepo& repo, int n, int first = 1) {
  qxtest::ImportSeries(repo, {.count = n, .first = first, .path = "file.txt", .on_tip = first > 1});
}

std::string Rev(const GitRepo& repo, const std::string& rev) {
  std::string out = repo.Git({"rev-parse", rev});
  return out.substr(0, 40);
}

std::string Found(size_t n) { return "\U0001F4CA Found " + std::to_string(n) + " commits to push\n"; }

class StatusTest : public ::testing::Test {
 protected:
  TempDir tmp_;
};

TEST_F(StatusTest, UnknownThenPushedThenNewCommitsAsAFollowingPushSeesThem) {
  GitRepo repo(tmp_ / "repo");
  Commits(repo, 150);
  FakeService svc({.token = kToken});

  RunResult unknown = qxtest::RunAgainst("status", repo.dir(), svc);
  EXPECT_EQ(unknown.out, Identity(repo) + NotRegistered(150));
  EXPECT_EQ(unknown.err, "");
  EXPECT_EQ(unknown.status, 0);
  // Asking registers nothing.
  EXPECT_EQ(qxtest::RunAgainst("status", repo.dir(), svc, {"-v"}).out, unknown.out);
  for (const qxtest::ServiceRequest& r : svc.Requests()) EXPECT_EQ(r.method, "GET") << r.path;

  ASSERT_EQ(qxtest::RunAgainst("push", repo.dir(), svc).status, 0);
  RunResult synced = qxtest::RunAgainst("status", repo.dir(), svc);
  EXPECT_EQ(WithoutDates(synced.out), Identity(repo) + Synced(Rev(repo, "HEAD"), 150, 0));
  EXPECT_EQ(synced.err, "");
  EXPECT_EQ(synced.status, 0);

  Commits(repo, 3, 151);
  RunResult pending = qxtest::RunAgainst("status", repo.dir(), svc);
  EXPECT_EQ(WithoutDates(pending.out), Identity(repo) + Synced(Rev(repo, "HEAD~3"), 150, 3));
  RunResult push = qxtest::RunAgainst("push", repo.dir(), svc);
  EXPECT_NE(push.out.find(Found(3)), std::string::npos) << push.out;
}

// A push of 150 commits whose second batch fails: parents go first, so the
// service holds the oldest 100. Where it then puts its last synced commit decides
// what a plain push sends, and status says the same: the last commit of the
// accepted batch leaves the 50 above it pending, its first commit (the root) the
// 149 above it (sent again, skipped). A service that an older version left with
// HEAD as its last synced commit and 100 commits held shows a gap, and everything
// is sent.
TEST_F(StatusTest, AfterAPartialPushItCountsWhatAPlainPushSends) {
  struct Case {
    std::string record;     // empty: no first push; the service is seeded with HEAD and 100 commits
    std::string last_sync;  // revision of the service's last synced commit
    size_t pending;
    std::string gap;
  };
  const Case cases[] = {
      {"last", "HEAD~50", 50, ""},
      {"newest", "HEAD~50", 50, ""},
      {"first", "HEAD~149", 149, ""},
      {"batch-first", "HEAD~149", 149, ""},
      {"", "HEAD", 150,
       "\u26A0\uFE0F  The service holds 100 commits but 150 precede its last synced commit; push sends all 150 "
       "\u2014 commits it already has are skipped.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    GitRepo repo(tmp_ / ("partial-" + c.record));
    Commits(repo, 150);
    const std::string id = quorvix::UuidV5Url(qxtest::ShownPath(repo.dir()));
    qxtest::FakeServiceOptions options{.token = kToken, .record = c.record};
    if (c.record.empty()) {
      options.seed_repos = {{id, Rev(repo, "HEAD")}};
      options.seed_held = {{id, 100}};
    } else {
      options.commit_failures = {{.hash = Rev(repo, "HEAD~49"), .status = 400, .times = 1}};
    }
    FakeService svc(options);
    if (!c.record.empty()) {
      ASSERT_EQ(qxtest::RunAgainst("push", repo.dir(), svc).status, 1);
    }

    RunResult status = qxtest::RunAgainst("status", repo.dir(), svc);
    std::string synced = Synced(Rev(repo, c.last_sync), 100, c.pending);
    if (c.record.empty()) synced.erase(synced.find(" (DATE)"), 7);  // seeded without a date
    EXPECT_EQ(WithoutDates(status.out), Identity(repo) + synced + c.gap);
    EXPECT_EQ(status.status, 0);

    RunResult push = qxtest::RunAgainst("push", repo.dir(), svc);
    EXPECT_EQ(push.status, 0) << push.err;
    EXPECT_NE(push.out.find(c.gap + "\U0001F50D Extracting " +
                            (c.gap.empty() ? "new commits since last sync" : "all commits from repository") + "...\n" +
                            Found(c.pending)),
              std::string::npos)
        << push.out;
    EXPECT_EQ(WithoutDates(qxtest::RunAgainst("status", repo.dir(), svc).out),
              Identity(repo) + Synced(Rev(repo, "HEAD"), c.record.empty() ? 250 : 150, 0));
  }
}

TEST_F(StatusTest, ValuesFromTheServiceAreShownOnOneClockAndEscaped) {
  GitRepo repo(tmp_ / "odd");
  Commits(repo, 4);
  const std::string id = quorvix::UuidV5Url(qxtest::ShownPath(repo.dir()));
  // A last synced commit that names no commit: everything is pending, as for push.
  const std::string body = R"({"id":")" + id +
                           R"(","totalCommits":7,"lastSyncCommit":"\u001b[2Jabcdef",)"
                           R"("lastSyncDate":"2024-03-09T23:30:00-05:00"})";
  const qxtest::ServiceRule answer{.method = "GET", .path = "/api/cli/repositories/" + id, .body = body};
  FakeService svc({.token = kToken, .respond = {answer}});
  RunResult r = qxtest::RunAgainst("status", repo.dir(), svc);
  EXPECT_EQ(r.out, Identity(repo) + kHeader +
                       "   Last Sync: \\x1b[2Jabc (2024-03-10 04:30:00 UTC)\n"
                       "   Commits Synced: 7\n"
                       "   Pending Commits: 4\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(StatusTest, WithoutTokenOrServiceItPrintsWhatItKnowsAndSaysWhy) {
  GitRepo repo(tmp_ / "alone");
  Commits(repo, 5);

  RunResult no_token = qxtest::RunQuorvix({"status"}, repo.dir());
  EXPECT_EQ(no_token.out, Identity(repo) + Unknown(5));
  EXPECT_EQ(no_token.err,
            "\u26A0\uFE0F  API token not configured: Last Sync and Commits Synced are unknown and every commit counts "
            "as pending. Please set QUORVIX_TOKEN environment variable or run 'quorvix init'\n");
  EXPECT_EQ(no_token.status, 0);

  FakeService svc({.token = kToken});
  const qxtest::EnvChanges down = ServiceEnv(svc);
  svc.Stop();
  RunResult r = qxtest::RunQuorvix({"status"}, repo.dir(), down);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with(Identity(repo))) << r.out;
  EXPECT_TRUE(r.out.ends_with(Unknown(5))) << r.out;
  EXPECT_TRUE(r.err.starts_with("Error: failed to check repository status: ")) << r.err;
  EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
}

// --- init ---------------------------------------------------------------------------

const std::string kInitializing = "\U0001F680 Initializing Quorvix tracking...\n";
const std::string kInitialized = "\u2705 Repository initialized for Quorvix tracking\n";
const std::string kNoToken =
    "\u274C API token not configured\n"
    "   Fix: set QUORVIX_AUTH_TOKEN or QUORVIX_TOKEN environment variable, or write ~/.quorvix/config.yaml as:\n"
    "      api_endpoint: https://api.quorvix.cloud\n"
    "      auth_token: <your API token>\n";
std::string NoRepository(const std::string& dir) {
  return "\u274C No Git repository here: failed to open repository at '" + qxtest::ShownPath(dir) +
         "': not a git repository (or any of the parent directories)\n"
         "   Fix: run 'quorvix init' inside the work tree of the Git repository to track\n";
}

std::string TokenConfigured(const std::string& configuration, const FakeService& svc) {
  return "\U0001F511 API token configured\n   Configuration: " + configuration + "\n   Endpoint: " + svc.url() + "\n";
}

const std::string kAccepted = "\U0001F310 Quorvix Cloud accepts the API token\n";
const std::string kRegistered =
    "\U0001F4DD Registering repository with Quorvix Cloud...\n\u2705 Repository registered\n";
const std::string kAlreadyRegistered = "\u2705 Repository already registered\n";

std::string RepositoryLine(const GitRepo& repo) {
  return "\U0001F4C1 Repository: " + std::filesystem::path(repo.dir()).filename().string() + "\n";
}

class InitTest : public ::testing::Test {
 protected:
  TempDir tmp_;
};

TEST_F(InitTest, SucceedsOnlyWhenAPushWouldFindEverything) {
  GitRepo repo(tmp_ / "repo");
  Commits(repo, 3);
  TempDir outside;
  FakeService svc({.token = kToken});
  const std::string env = "environment";

  struct Case {
    std::string name;
    std::string dir;
    qxtest::EnvChanges env;
    std::string out;
    std::string missing;  // the error's list; empty: success
  };
  const qxtest::EnvChanges no_token = {{"QUORVIX_API_ENDPOINT", svc.url()}};
  const Case cases[] = {
      {"ready", repo.dir(), ServiceEnv(svc), RepositoryLine(repo) + TokenConfigured(env, svc) + kAccepted + kRegistered,
       ""},
      {"no token", repo.dir(), no_token, RepositoryLine(repo) + kNoToken, "API token not configured"},
      {"outside a repository", outside.path(), ServiceEnv(svc),
       NoRepository(outside.path()) + TokenConfigured(env, svc) + kAccepted, "not inside a Git repository"},
      {"nothing", outside.path(), no_token, NoRepository(outside.path()) + kNoToken,
       "not inside a Git repository; API token not configured"},
      {"rejected token", repo.dir(), ServiceEnv(svc, "stale-token"),
       RepositoryLine(repo) + TokenConfigured(env, svc) +
           "\u274C Quorvix Cloud rejected the API token (status 401)\n"
           "   Fix: configure a valid token (QUORVIX_AUTH_TOKEN, QUORVIX_TOKEN or auth_token in the configuration "
           "file) for this endpoint\n",
       "API token rejected by Quorvix Cloud"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = qxtest::RunQuorvix({"init"}, c.dir, c.env);
    if (c.missing.empty()) {
      EXPECT_EQ(r.out, kInitializing + c.out + kInitialized);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      // Registered, with nothing synced yet; a second init finds it so.
      EXPECT_EQ(qxtest::RunQuorvix({"status"}, c.dir, c.env).out, Identity(repo) + NotSynced(3));
      RunResult again = qxtest::RunQuorvix({"init"}, c.dir, c.env);
      EXPECT_EQ(again.out, kInitializing + RepositoryLine(repo) + TokenConfigured(env, svc) + kAccepted +
                               kAlreadyRegistered + kInitialized);
      EXPECT_EQ(again.status, 0);
      // What init promised: push finds everything it needs.
      RunResult push = qxtest::RunQuorvix({"push"}, c.dir, c.env);
      EXPECT_EQ(push.status, 0) << push.err;
    } else {
      EXPECT_EQ(r.out, kInitializing + c.out);
      EXPECT_EQ(r.err, Failure("repository not ready for Quorvix tracking: " + c.missing));
      EXPECT_EQ(r.status, 1);
    }
  }
  // init writes nothing, anywhere it ran.
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  EXPECT_EQ(repo.Git({"status", "--porcelain", "--ignored"}), "");
}

TEST_F(InitTest, TheAdvisedConfigurationFileWorks) {
  GitRepo repo(tmp_ / "repo");
  Commits(repo, 2);
  FakeService svc({.token = kToken});
  TempDir home;
  const qxtest::EnvChanges env = {{"HOME", home.path()}};

  // The example of the advice, with this service's endpoint and token filled in.
  RunResult advice = qxtest::RunQuorvix({"init"}, repo.dir(), env);
  ASSERT_EQ(advice.status, 1);
  std::string example = advice.out.substr(advice.out.find("      api_endpoint:"));
  example = std::regex_replace(example, std::regex("https://api\\.quorvix\\.cloud"), svc.url());
  example = std::regex_replace(example, std::regex("<your API token>"), kToken);
  qxtest::WriteFile(home.path() + "/.quorvix/config.yaml", example);

  RunResult r = qxtest::RunQuorvix({"init"}, repo.dir(), env);
  const std::string file = home.path() + "/.quorvix/config.yaml";
  EXPECT_EQ(r.out, kInitializing + RepositoryLine(repo) + TokenConfigured(qxtest::ShownPath(file), svc) + kAccepted +
                       kRegistered + kInitialized);
  EXPECT_EQ(r.status, 0) << r.err;

  // A configuration that cannot be read says so, rather than seeming to hold no token.
  qxtest::WriteFile(file, "auth_token: [unclosed\n");
  RunResult broken = qxtest::RunQuorvix({"init"}, repo.dir(), env);
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find("\u274C API token not configured\n"), std::string::npos) << broken.out;
  EXPECT_TRUE(broken.err.starts_with("\u26A0\uFE0F  Configuration file '" + qxtest::ShownPath(file) +
                                     "' ignored, only the environment and defaults apply: yaml: "))
      << broken.err;
}

// A shallow clone cannot register its repository, as push could not; once a full
// clone has, init finds it registered.
TEST_F(InitTest, AShallowCloneIsReadyOnceAFullCloneRegistered) {
  GitRepo origin(tmp_ / "origin");
  Commits(origin, 3);
  RunResult clone = qxtest::Run({"git", "clone", "-q", "--depth", "1", "file://" + origin.dir(), tmp_ / "ci"}, "",
                                GitRepo::BaseEnv());
  ASSERT_EQ(clone.status, 0) << clone.err;
  FakeService svc({.token = kToken});

  RunResult shallow = qxtest::RunAgainst("init", tmp_ / "ci", svc);
  EXPECT_EQ(shallow.status, 1);
  EXPECT_NE(shallow.out.find(kAccepted + "\u274C this is a shallow clone: "), std::string::npos) << shallow.out;
  EXPECT_EQ(shallow.err, Failure("repository not ready for Quorvix tracking: the history is not whole"));
  for (const qxtest::ServiceRequest& r : svc.Requests()) EXPECT_EQ(r.method, "GET") << r.path;

  ASSERT_EQ(qxtest::RunAgainst("init", origin.dir(), svc).status, 0);
  RunResult ready = qxtest::RunAgainst("init", tmp_ / "ci", svc);
  EXPECT_EQ(ready.status, 0) << ready.err;
  EXPECT_TRUE(ready.out.ends_with(kAccepted + kAlreadyRegistered + kInitialized)) << ready.out;
}

TEST_F(InitTest, ARepositoryWithoutCommitsOrAServiceThatDoesNotAnswerIsNotReady) {
  GitRepo empty(tmp_ / "empty");
  FakeService svc({.token = kToken});
  const qxtest::EnvChanges down = ServiceEnv(svc);
  svc.Stop();

  RunResult r = qxtest::RunQuorvix({"init"}, empty.dir(), down);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with(kInitializing +
                                "\u274C HEAD names no commit: failed to get HEAD: reference not found\n"
                                "   Fix: make a first commit ('git commit'), then run 'quorvix init' again\n" +
                                TokenConfigured("environment", svc)))
      << r.out;
  EXPECT_NE(r.out.find("\u274C Quorvix Cloud cannot be reached: failed to send request: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kInitialized), std::string::npos);
  EXPECT_EQ(r.err, Failure("repository not ready for Quorvix tracking: the repository has no readable HEAD "
                           "commit; Quorvix Cloud cannot be reached"));
}

}  // namespace
