// The Windows build against the Linux build on one history: the same summary and
// the same commit records. Runs when the black-box suites run against quorvix.exe.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile/hostile_util.h"

namespace {

using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::TempDir;

constexpr const char* kToken = "t0k";

// Renames into a directory, a binary file, a non-ASCII name, CRLF text, a merge
// and tags on two branches: what the extraction could read differently.
void MixedHistory(GitRepo& repo) {
  repo.Write("guide.md", "one\ntwo\nthree\n");
  repo.Write("img.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  repo.Commit("first\n\nwith a body\r\nand CRLF");
  repo.Git({"tag", "v1"});
  repo.Git({"checkout", "-q", "-b", "side"});
  repo.Write("docs/guide.md", "one\ntwo\nthree\nfour\n");
  repo.Remove("guide.md");
  repo.Write("na\xc3\xafve \xe2\x9c\x93.txt", "a\r\nb\r\n");
  repo.Commit("move the guide \xe2\x9c\x93", "2024-02-01T10:00:00 +0200");
  repo.Git({"checkout", "-q", "main"});
  repo.Write("src/deep/x.c", "int x;\n");
  repo.Remove("img.png");
  repo.Commit("code", "2024-03-01T10:00:00 -0500");
  repo.Git({"merge", "-q", "--no-edit", "side"});
  repo.Git({"tag", "-a", "-m", "release", "v2"});
}

// The push bodies with the repository's ID (which the path decides, and Windows
// shows the path in its own form) taken out.
std::string PushBodies(const FakeService& svc, const std::string& id) {
  std::string out;
  for (const auto& r : qxtest::PushRequests(svc)) {
    std::string body = r.body;
    for (size_t at = body.find(id); at != std::string::npos; at = body.find(id, at)) body.replace(at, id.size(), "ID");
    out += body + "\n";
  }
  return out;
}

std::string IdOf(const std::string& out) { return qxtest::LineAfter(out, "Repository ID: "); }

TEST(Platforms, BothBuildsScanAndSendTheSame) {
  if (!qxtest::WindowsBuild()) GTEST_SKIP() << "compares the Windows build with the Linux build";
  TempDir tmp;
  GitRepo repo(tmp / "w");
  MixedHistory(repo);
  const qxtest::EnvChanges env = qxtest::QuorvixEnv({});

  qxtest::RunResult linux_scan = qxtest::Run({QUORVIX_BIN, "scan", "-v"}, repo.dir(), env);
  hostile::Measured windows_scan = hostile::RunBinary({"scan", "-v"}, repo.dir());
  ASSERT_EQ(linux_scan.status, 0) << linux_scan.err;
  EXPECT_EQ(windows_scan.status, 0) << windows_scan.err;
  EXPECT_EQ(windows_scan.out, linux_scan.out);

  FakeService on_linux, on_windows;
  qxtest::EnvChanges push_env = qxtest::QuorvixEnv(qxtest::ServiceEnv(on_linux.url(), kToken));
  qxtest::RunResult linux_push = qxtest::Run({QUORVIX_BIN, "push"}, repo.dir(), push_env);
  hostile::Measured windows_push =
      hostile::RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(on_windows.url(), kToken));
  ASSERT_EQ(linux_push.status, 0) << linux_push.err;
  ASSERT_EQ(windows_push.status, 0) << windows_push.err;
  const std::string linux_bodies = PushBodies(on_linux, IdOf(linux_push.out));
  ASSERT_NE(linux_bodies, "");
  EXPECT_EQ(PushBodies(on_windows, IdOf(windows_push.out)), linux_bodies);
}

}  // namespace
