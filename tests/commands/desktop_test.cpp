// The desktop start: the Windows executable started by Explorer (a double click)
// says it is a command-line tool, waits 5 seconds and fails. Explorer is played
// by the tests' launcher copied as explorer.exe; the same launcher under another
// name is any other parent.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/testutil.h"

namespace {

using qxtest::RunResult;
using qxtest::TempDir;

TEST(DesktopStart, StartedByExplorerItSaysSoWaitsAndFails) {
  if (!qxtest::WindowsBuild()) GTEST_SKIP() << "only Windows programs have a desktop to be started from";
  const char* launcher = std::getenv("QUORVIX_TEST_WINDOWS_LAUNCHER");
  const char* wine = std::getenv("QUORVIX_TEST_WINE");
  ASSERT_TRUE(launcher != nullptr && wine != nullptr);
  TempDir tmp;
  for (const char* name : {"explorer.exe", "other.exe"}) {
    std::filesystem::copy_file(launcher, tmp / name);
  }
  const auto start = std::chrono::steady_clock::now();
  RunResult desktop =
      qxtest::Run({wine, tmp / "explorer.exe", "--", qxtest::QuorvixBinary()}, tmp.path(), qxtest::QuorvixEnv());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(desktop.status, 1);
  EXPECT_EQ(desktop.out, "");
  EXPECT_EQ(desktop.err, "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  // The notice stays for 5 seconds before the window would close.
  EXPECT_GE(waited, std::chrono::seconds(5));

  RunResult console = qxtest::Run({wine, tmp / "other.exe", "--", qxtest::QuorvixBinary(), "--version"}, tmp.path(),
                                  qxtest::QuorvixEnv());
  EXPECT_EQ(console.status, 0);
  EXPECT_EQ(console.out, "quorvix version 1.0.8\n");
  EXPECT_EQ(console.err, "");
}

}  // namespace
