#include <gtest/gtest.h>

#include "common/testutil.h"
#include "repo/config_file.h"

namespace quorvix::repo {
namespace {

// The line a syntax error is reported on, as git reports it: the messages name
// the user's own configuration files.
TEST(ParseConfig, BadLinesAreCountedAsGitCountsThem) {
  qxtest::TempDir tmp;
  const std::string path = tmp / "config";
  for (const std::string text : {
           "[safe]\n\tdirectory = \"/x\n",
           "[safe]\n\tdirectory = \"/x",
           "[a]\n\tk = v\n[remote \"x\n\"]\n",
           "[a]\n\tk = v\n[remote \n\"x\"]\n",
           "[a]\n\tk = \\q\n",
           "[a]\n\n1k = v\n",
       }) {
    qxtest::WriteFile(path, text);
    qxtest::RunResult git = qxtest::Run({"git", "config", "--file", path, "--list"}, "", qxtest::GitRepo::BaseEnv());
    const std::string prefix = "fatal: bad config line ";
    ASSERT_TRUE(git.err.starts_with(prefix)) << git.err;
    const std::string line = git.err.substr(prefix.size(), git.err.find(' ', prefix.size()) - prefix.size());
    auto parsed = ParseConfig(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), "bad config line " + line) << text;
  }
}

}  // namespace
}  // namespace quorvix::repo
