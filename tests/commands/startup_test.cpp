// What a run loads: libcurl, and the TLS stack it brings, only when a request is
// about to be sent. Without libcurl the tool still scans, and push says what is
// missing.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/push.h"
#include "common/service.h"
#include "common/testutil.h"

namespace {

using qxtest::EnvChanges;
using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::RunResult;
using qxtest::TempDir;

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_LINUX_ONLY("the dynamic loader of Linux");
    repo_.Write("a.txt", "a\n");
    repo_.Commit("one", "2023-01-01T00:00:00 +0000");
  }
  EnvChanges Service() const { return qxtest::ServiceEnv(svc_.url(), qxtest::kAnyToken); }

  TempDir tmp_;
  GitRepo repo_{tmp_ / "r"};
  FakeService svc_;
};

TEST_F(Startup, LibcurlIsLoadedOnlyToSend) {
  auto loads_curl = [&](const std::vector<std::string>& args, EnvChanges env) {
    env["LD_DEBUG"] = "files";
    RunResult r = qxtest::RunQuorvix(args, repo_.dir(), env);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.err.find("libcurl") != std::string::npos;
  };
  EXPECT_FALSE(loads_curl({"--version"}, {}));
  EXPECT_FALSE(loads_curl({"help"}, {}));
  EXPECT_FALSE(loads_curl({"scan"}, {}));
  EXPECT_TRUE(loads_curl({"push"}, Service()));
}

#ifdef QX_NO_CURL_PRELOAD
TEST_F(Startup, WithoutLibcurlScanRunsAndPushSaysWhatIsMissing) {
  // The sanitizer's runtime wants to come first; the stand-in only refuses libcurl.
  EnvChanges env = {{"LD_PRELOAD", QX_NO_CURL_PRELOAD}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  RunResult scan = qxtest::RunQuorvix({"scan"}, repo_.dir(), env);
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_NE(scan.out.find("Total Commits: 1"), std::string::npos) << scan.out;

  env.merge(Service());
  RunResult push = qxtest::RunQuorvix({"push"}, repo_.dir(), env);
  EXPECT_EQ(push.status, 1) << push.out << push.err;
  EXPECT_NE(push.err.find("Error: failed to check repository status: failed to send request: cannot load libcurl, "
                          "which sending needs (install libcurl4): libcurl.so.4"),
            std::string::npos)
      << push.err;
  EXPECT_TRUE(svc_.Requests().empty());
}
#endif

}  // namespace
