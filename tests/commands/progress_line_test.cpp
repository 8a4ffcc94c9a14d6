// The transient progress line: shown on a terminal's standard error only, and
// erased before the next line of output.

#include <gtest/gtest.h>

#include "commands/progress_line.h"
#include "common/testutil.h"
#include "support/strings.h"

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

// Cut to the width, the line leaves out whole fields, the rate first: one
// column less than a variant needs gives the next shorter one.
TEST(ProgressText, LeavesOutWholeFieldsToFit) {
  using quorvix::commands::ProgressText;
  const std::string full = "⏳ Computing changes: 1024/81966 commits (512/s)";
  const std::string counted = "⏳ Computing changes: 1024/81966 commits";
  const std::string phase = "⏳ Computing changes";
  const size_t w_full = quorvix::DisplayWidth(full);
  const size_t w_counted = quorvix::DisplayWidth(counted);
  const size_t w_phase = quorvix::DisplayWidth(phase);
  ASSERT_EQ(w_phase, 20u);  // the hourglass takes two columns
  const std::pair<size_t, std::string> cases[] = {
      {200, full},
      {w_full, full},
      {w_full - 1, counted},
      {w_counted, counted},
      {w_counted - 1, phase},
      {w_phase, phase},
      {w_phase - 1, "⏳ Computing change"},
      {2, "⏳"},
      {1, ""},
      {0, ""},
  };
  for (const auto& [columns, want] : cases) {
    EXPECT_EQ(ProgressText("Computing changes", 1024, 81966, 512, columns), want) << columns;
  }
  // Without a rate yet, or a total.
  EXPECT_EQ(ProgressText("Computing changes", 1024, 81966, std::nullopt, w_counted), counted);
  EXPECT_EQ(ProgressText("Walking history", 300, 0, std::nullopt, 80), "⏳ Walking history: 300 commits");
  EXPECT_EQ(ProgressText("Walking history", 300, 0, 7, 80), "⏳ Walking history: 300 commits (7/s)");
}

}  // namespace
