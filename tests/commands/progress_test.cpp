// The transient progress line: shown on a terminal's standard error only, and
// erased before the next line of output.

#include <gtest/gtest.h>

#include "common/testutil.h"

namespace {

using qxtest::GitRepo;
using qxtest::RunQuorvix;
using qxtest::TempDir;

TEST(ProgressLine, ShownOnATerminalAndErasedBeforeTheSummary) {
  QX_LINUX_ONLY("it drives the binary through a pseudo-terminal, which a Windows program under wine does not see");
  TempDir tmp;
  GitRepo repo(tmp / "app");
  repo.Write("a.txt", "1\n");
  repo.Commit("one");
  repo.Write("a.txt", "1\n2\n");
  repo.Commit("two");
  repo.Write("b.txt", "x\n");
  repo.Commit("three");

  // `script` gives the child a terminal for both streams.
  qxtest::RunResult r = qxtest::Run({"script", "-qec", qxtest::QuorvixBinary() + " scan", "/dev/null"}, repo.dir(),
                                    {{"HOME", tmp.path()}, {"TERM", "dumb"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\r\033[K⏳ Walking history: 3 commits"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\033[K⏳ Computing changes: 3/3 commits"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("commits\r\033[K\r\n📊 Repository Summary:"), std::string::npos) << r.out;

  // Through pipes nothing of it appears.
  qxtest::RunResult piped = RunQuorvix({"scan"}, repo.dir());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.find("⏳"), std::string::npos);
}

}  // namespace
