// Configuration files that are not what they claim: a FIFO or a device named
// by --config, a huge file, a number of tens of thousands of digits. Loading
// fails silently (nothing is configured) or succeeds, and never hangs or crashes.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile/hostile_util.h"

namespace {

using hostile::Measured;
using hostile::RunBinary;
using qxtest::TempDir;

const std::string kTokenError =
    "API token not configured. Please set QUORVIX_TOKEN environment variable or run 'quorvix init'";

TEST(HostileConfig, FilesThatAreNotConfigurationsLeaveNothingConfigured) {
  TempDir tmp;
  qxtest::GitRepo repo(tmp / "w");
  repo.Write("a.txt", "a\n");
  repo.Commit("one", "2024-01-01T10:00:00 +0000");
  ASSERT_EQ(mkfifo((tmp / "fifo.yaml").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", tmp / "zero.yaml");
  std::filesystem::create_symlink("/dev/urandom", tmp / "random.env");
  qxtest::WriteFile(tmp / "huge.yaml", "auth_token: from-file\n#" + std::string(2u << 20, 'x') + "\n");
  for (const std::string name : {"fifo.yaml", "zero.yaml", "random.env", "huge.yaml"}) {
    SCOPED_TRACE(name);
    // The environment's token counts only when the configuration loads.
    Measured r = RunBinary({"push", "--config", tmp / name}, repo.dir(), {{"QUORVIX_TOKEN", "env-token"}},
                           std::chrono::seconds(30));
    ASSERT_FALSE(r.timed_out) << "hung";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(hostile::FirstErrorMessage(r.err), kTokenError);
    EXPECT_LT(r.max_rss_kb, 100L << 10) << "peak RSS in KiB";
  }
}

TEST(HostileConfig, LongNumbersLoad) {
  TempDir tmp;
  const std::string digits(50000, '7');
  qxtest::WriteFile(tmp / "long.yaml", "auth_token: " + digits + "\napi_endpoint: 0." + digits + "e\n");
  TempDir home;
  qxtest::WriteFile(home / ".quorvix/config", "auth_token: " + digits + "\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    qxtest::EnvChanges env;
  };
  // The banner loads the configuration and needs neither a repository nor the service.
  for (const Case& c :
       {Case{"--config", {"--config", tmp / "long.yaml"}, {}}, Case{"searched", {}, {{"HOME", home.path()}}}}) {
    SCOPED_TRACE(c.name);
    Measured r = RunBinary(c.args, tmp.path(), c.env, std::chrono::seconds(30));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace
