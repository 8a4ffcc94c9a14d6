// Configuration files that are not what they claim: a FIFO or a device named
// by --config, a huge file, a number of tens of thousands of digits. Such a file
// is ignored with a warning (the environment still applies) or read, and never
// hangs or crashes the tool.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/service.h"
#include "hostile/hostile_util.h"

namespace {

using hostile::Measured;
using hostile::RunBinary;
using qxtest::TempDir;

TEST(HostileConfig, FilesThatAreNotConfigurationsAreIgnoredAndTheEnvironmentApplies) {
  TempDir tmp;
  qxtest::GitRepo repo(tmp / "w");
  repo.Write("a.txt", "a\n");
  repo.Commit("one", "2024-01-01T10:00:00 +0000");
  ASSERT_EQ(mkfifo((tmp / "fifo.yaml").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", tmp / "zero.yaml");
  std::filesystem::create_symlink("/dev/urandom", tmp / "random.env");
  qxtest::WriteFile(tmp / "huge.yaml", "auth_token: from-file\n#" + std::string(2u << 20, 'x') + "\n");
  qxtest::FakeService svc({.token = "env-token"});
  for (const std::string name : {"fifo.yaml", "zero.yaml", "random.env", "huge.yaml"}) {
    SCOPED_TRACE(name);
    Measured r = RunBinary({"push", "--config", tmp / name}, repo.dir(), qxtest::ServiceEnv(svc.url(), "env-token"),
                           std::chrono::seconds(30));
    ASSERT_FALSE(r.timed_out) << "hung";
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string reason = name == "huge.yaml" ? "it is larger than 1048576 bytes" : "it is not a regular file";
    EXPECT_EQ(r.err, "⚠️  Configuration file '" + tmp / name +
                         "' ignored, only the environment and defaults apply: " + reason + "\n");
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

// A repository configuration of 16 MiB of keys without values: parsed once per
// run (it used to be parsed for each use, four times over git's time).
TEST(HostileConfig, ALargeRepositoryConfigurationIsParsedOnce) {
  TempDir tmp;
  qxtest::GitRepo repo(tmp / "w");
  repo.Write("a.txt", "a\n");
  repo.Commit("one", "2024-01-01T10:00:00 +0000");
  std::string config = qxtest::ReadFile(repo.dir() + "/.git/config") + "[many]\n";
  for (size_t n = 0; config.size() < (size_t{16} << 20); ++n) config += "\tk" + std::to_string(n) + "\n";
  qxtest::WriteFile(repo.dir() + "/.git/config", config);
  Measured r = RunBinary({"scan"}, repo.dir(), {}, std::chrono::seconds(120), 2048);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Total Commits: 1\n"), std::string::npos) << r.out;
}

}  // namespace
