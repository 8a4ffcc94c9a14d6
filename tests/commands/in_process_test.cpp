// push, status and init called in this process, with a scripted wire in place of
// libcurl through Settings::service_client: what each command asks the service
// and prints, without a service process or the binary.

#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/transport.h"
#include "cli/command.h"
#include "commands/handlers.h"
#include "commands/service_client.h"
#include "commands/settings.h"
#include "common/testutil.h"

namespace quorvix::commands {
namespace {

using qxtest::GitRepo;
using qxtest::TempDir;

constexpr const char* kEndpoint = "https://service.example";

// Answers requests with `answers` in order (status, body), and keeps each
// request as "METHOD path" with its body.
class ScriptedWire : public api::HttpTransport {
 public:
  explicit ScriptedWire(std::vector<std::pair<int, std::string>> answers) : answers_(std::move(answers)) {}

  api::HttpResult Send(const api::HttpRequest& request) override {
    std::lock_guard lock(mu_);
    asked.push_back(request.method + " " + request.url.substr(std::string(kEndpoint).size()));
    bodies.push_back(request.body);
    if (next_ == answers_.size()) {
      return std::unexpected(api::HttpFailure{Error("the script ran out", ErrorCode::Network), false});
    }
    api::HttpResponse response;
    response.status = answers_[next_].first;
    response.body = answers_[next_].second;
    ++next_;
    return response;
  }

  std::vector<std::string> asked;
  std::vector<std::string> bodies;

 private:
  std::mutex mu_;
  std::vector<std::pair<int, std::string>> answers_;
  size_t next_ = 0;
};

// A repository of `n` commits, each changing one file.
void Commits(const GitRepo& repo, int n) {
  for (int i = 1; i <= n; ++i) {
    repo.Write("file.txt", "version " + std::to_string(i) + "\n");
    repo.Commit("commit " + std::to_string(i));
  }
}

// One command's run: its settings aim at `repo` and the scripted wire, its
// standard output is kept.
struct InProcess {
  std::shared_ptr<ScriptedWire> wire;
  Settings settings;
  std::ostringstream out;
  cli::Command cmd{"command", "in-process run"};

  InProcess(const GitRepo& repo, std::vector<std::pair<int, std::string>> answers)
      : wire(std::make_shared<ScriptedWire>(std::move(answers))) {
    cmd.SetOut(&out);
    settings.config.APIEndpoint = kEndpoint;
    settings.config.AuthToken = "in-process-token";
    settings.collect.discovery.git_dir = repo.dir() + "/.git";
    settings.collect.discovery.work_tree = repo.dir();
    settings.service_client = [wire = wire](const cli::Command& c, const Settings& s) {
      return NewServiceClient(c, s, wire);
    };
  }
};

std::string RepositoryJson(const std::string& last_sync, int64_t total) {
  return R"({"id":"x","name":"repo","lastSyncCommit":")" + last_sync + R"(","totalCommits":)" + std::to_string(total) +
         "}";
}

std::string PushJson(int64_t processed, int64_t skipped) {
  return R"({"commitsProcessed":)" + std::to_string(processed) + R"(,"commitsSkipped":)" + std::to_string(skipped) +
         "}";
}

class InProcessTest : public ::testing::Test {
 protected:
  TempDir tmp_;
};

std::string PushJson(int64_t processed, int64_t skipped, const std::string& last) {
  return R"({"commitsProcessed":)" + std::to_string(processed) + R"(,"commitsSkipped":)" + std::to_string(skipped) +
         R"(,"lastCommitHash":")" + last + "\"}";
}

// The run ends with the service recording HEAD: nothing more when the last answer
// names HEAD; else a new look-up and, unless that names HEAD, HEAD's record alone.
// That record is left out of the summary's counts, and its failure is a warning.
TEST_F(InProcessTest, PushRegistersSendsEveryCommitAndLeavesTheServiceOnHead) {
  GitRepo repo(tmp_ / "repo");
  Commits(repo, 3);
  const std::string head = repo.Head();
  const std::string oldest = repo.Git({"rev-parse", "HEAD~2"}).substr(0, 40);
  const std::string registered = "POST /api/cli/repositories", pushed = "POST /api/cli/commits/push";
  struct Case {
    std::string name;
    std::vector<std::pair<int, std::string>> answers;
    std::vector<std::string> asked;  // after the look-up and the registration
    std::string warning;             // empty: none
  };
  const std::vector<Case> cases = {
      {"the answer names HEAD", {{200, PushJson(3, 0, head)}}, {pushed}, ""},
      {"the look-up names HEAD", {{200, PushJson(3, 0, oldest)}, {200, RepositoryJson(head, 3)}}, {pushed, "GET"}, ""},
      {"HEAD sent again",
       {{200, PushJson(3, 0, oldest)}, {200, RepositoryJson(oldest, 3)}, {200, PushJson(0, 1, head)}},
       {pushed, "GET", pushed},
       ""},
      {"an answer without a last commit", {{200, PushJson(3, 0)}, {200, RepositoryJson(head, 3)}}, {pushed, "GET"}, ""},
      {"HEAD refused",
       {{200, PushJson(3, 0, oldest)}, {200, RepositoryJson(oldest, 3)}, {400, R"({"error":"no"})"}},
       {pushed, "GET", pushed},
       "⚠️  Every commit was accepted, but the service could not be left recording HEAD as its last synced commit "
       "(API error (status 400): {\"error\":\"no\"}); the next push may send commits again, which the service "
       "skips.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int, std::string>> answers = {{404, ""}, {201, RepositoryJson("", 0)}};
    answers.insert(answers.end(), c.answers.begin(), c.answers.end());
    InProcess run(repo, answers);
    Status status = RunPush(run.cmd, run.settings, {});
    ASSERT_TRUE(status.has_value()) << status.error().message();
    std::vector<std::string> asked = run.wire->asked;
    ASSERT_GE(asked.size(), 2u);
    EXPECT_TRUE(asked[0].starts_with("GET /api/cli/repositories/")) << asked[0];
    EXPECT_EQ(asked[1], registered);
    asked.erase(asked.begin(), asked.begin() + 2);
    for (std::string& a : asked) {
      if (a.starts_with("GET /api/cli/repositories/")) a = "GET";
    }
    EXPECT_EQ(asked, c.asked);
    // Parents first: the oldest commit leads, HEAD closes the batch; sent again, it goes alone.
    const std::string& batch = run.wire->bodies[2];
    EXPECT_LT(batch.find(oldest), batch.find(head));
    if (c.asked.size() == 3) {
      EXPECT_NE(run.wire->bodies[4].find(head), std::string::npos);
      EXPECT_EQ(run.wire->bodies[4].find("\"hash\"", run.wire->bodies[4].find(head) + 40), std::string::npos);
    }
    const std::string out = run.out.str();
    EXPECT_NE(out.find("📊 Found 3 commits to push\n"), std::string::npos) << out;
    EXPECT_NE(out.find(c.warning + "\n✅ Successfully pushed to Quorvix Cloud\n📈 Summary:\n   Total Commits: 3\n"
                                   "   Pushed: 3\n   Skipped (duplicates): 0\n"),
              std::string::npos)
        << out;
  }
}

TEST_F(InProcessTest, StatusCountsWhatFollowsTheLastSyncedCommit) {
  GitRepo repo(tmp_ / "repo");
  Commits(repo, 3);
  const std::string first = repo.Git({"rev-parse", "HEAD~2"}).substr(0, 40);
  InProcess run(repo, {{200, RepositoryJson(first, 1)}});

  Status status = RunStatus(run.cmd, run.settings, {});
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(run.wire->asked.size(), 1u);
  const std::string out = run.out.str();
  EXPECT_NE(out.find("   Last Sync: " + first.substr(0, 7) + "\n   Commits Synced: 1\n   Pending Commits: 2\n"),
            std::string::npos)
      << out;
}

TEST_F(InProcessTest, InitNamesARejectedToken) {
  GitRepo repo(tmp_ / "repo");
  Commits(repo, 1);
  InProcess run(repo, {{401, R"({"error":"bad token"})"}});

  Status init = RunInit(run.cmd, run.settings, {});
  ASSERT_FALSE(init.has_value());
  EXPECT_TRUE(init.error().Has(ErrorCode::Usage));
  EXPECT_EQ(init.error().message(), "repository not ready for Quorvix tracking: API token rejected by Quorvix Cloud");
  EXPECT_NE(run.out.str().find("❌ Quorvix Cloud rejected the API token (status 401)\n"), std::string::npos)
      << run.out.str();
  EXPECT_EQ(run.wire->asked.size(), 1u);
}

}  // namespace
}  // namespace quorvix::commands
