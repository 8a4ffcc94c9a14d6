// Repositories that git clones and reads without trouble, shaped to make this tool
// slow, greedy or wrong: a stray parent header, a quadratic line difference, a flood
// of files of one content. Each runs the binary under a memory limit, with a
// watchdog that turns a hang into a failure.

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/history.h"
#include "hostile/hostile_util.h"

namespace {

using hostile::CommitText;
using hostile::Measured;
using hostile::RunBinary;
using hostile::TreeEntry;
using hostile::WriteObject;
using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::TempDir;
using qxtest::WriteFile;

constexpr const char* kToken = "t0k";

std::string SummaryLine(const std::string& out, const std::string& label) {
  size_t at = out.find("   " + label + ": ");
  if (at == std::string::npos) return "";
  at += label.size() + 5;
  return out.substr(at, out.find('\n', at) - at);
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// git reads parents only from the lines right after the tree; a "parent" line after
// the committer is an ordinary header. Naming a missing object it must not fail the
// walk; naming another branch's commit it must not graft that branch in.
TEST(HostileShapes, ParentHeaderAfterTheCommitterIsNotAParent) {
  TempDir tmp;
  GitRepo repo(tmp / "w");
  const std::string git = repo.dir() + "/.git";
  repo.Write("a.txt", "a\n");
  const std::string root = repo.Commit("root", "2024-01-01T10:00:00 +0000");
  repo.Git({"checkout", "-q", "-b", "side"});
  repo.Write("side.txt", "s\n");
  const std::string side = repo.Commit("side", "2024-01-02T10:00:00 +0000");
  repo.Git({"checkout", "-q", "main"});
  const std::string tree = Trimmed(repo.Git({"rev-parse", root + "^{tree}"}));
  const std::string tail = "\n\nstray\n";
  for (const std::string& stray : {side, std::string(40, 'e')}) {
    SCOPED_TRACE(stray);
    std::string text = CommitText(tree, {root}, "stray");
    text.replace(text.find("\n\nstray\n"), tail.size(), "\nparent " + stray + tail);
    WriteFile(git + "/refs/heads/main", WriteObject(git, "commit", text) + "\n");
    const std::string git_count = Trimmed(repo.Git({"rev-list", "--count", "main"}));
    ASSERT_EQ(git_count, "2");

    Measured scan = RunBinary({"scan"}, repo.dir(), {}, std::chrono::seconds(120), 2048);
    EXPECT_FALSE(scan.timed_out);
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(SummaryLine(scan.out, "Total Commits"), git_count);

    FakeService svc;
    Measured push =
        RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken), std::chrono::seconds(120), 2048);
    ASSERT_EQ(push.status, 0) << push.err;
    EXPECT_EQ(qxtest::SentCommits(svc).size(), 2u);
  }
}

// 200,000 lines of "a" and "b" at random, rewritten at random in the next commit: the
// line difference would take minutes; past its budget of steps it is counted by the
// cheaper method, the same on every machine.
TEST(HostileShapes, RandomRewriteOfALargeFileEndsWithinItsBudget) {
  TempDir tmp;
  GitRepo repo(tmp / "w");
  std::mt19937 rng(20261217);
  auto random_lines = [&] {
    std::string text;
    text.reserve(400000);
    for (int k = 0; k < 200000; ++k) text += (rng() & 1) != 0 ? "a\n" : "b\n";
    return text;
  };
  repo.Write("ab.txt", random_lines());
  repo.Commit("random", "2024-01-01T10:00:00 +0000");
  repo.Write("ab.txt", random_lines());
  repo.Commit("rewritten", "2024-01-02T10:00:00 +0000");

  Measured scan = RunBinary({"scan"}, repo.dir(), {}, std::chrono::seconds(600), 2048);
  EXPECT_FALSE(scan.timed_out) << "hung";
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(SummaryLine(scan.out, "Lines Added"), std::to_string(200000 + 38278));
  EXPECT_EQ(SummaryLine(scan.out, "Lines Deleted"), "38278");
  // Close to git's own count, which its diff too takes past a cost limit.
  const std::string numstat = repo.Git({"diff", "--numstat", "HEAD~1", "HEAD"});
  const long git_deleted = std::stol(numstat.substr(numstat.find('\t') + 1));
  EXPECT_NEAR(static_cast<double>(git_deleted), 38278.0, git_deleted * 0.02) << numstat;
}

// 8,000 files of one content moved to another directory: pairing them once listed
// every one of the 64 million candidate pairs (1.5 GB).
TEST(HostileShapes, ManyMovedFilesOfOneContentPairInLittleMemory) {
  TempDir tmp;
  GitRepo repo(tmp / "w");
  constexpr int kFiles = 8000;
  qxtest::FastImport history;
  const int content = history.Blob("one content\n");
  std::vector<qxtest::ImportedFile> added, moved;
  for (int k = 0; k < kFiles; ++k) {
    const std::string name = "f" + std::to_string(k) + ".txt";
    added.push_back({.path = "old/" + name, .blob = content});
    moved.push_back({.path = "old/" + name});
    moved.push_back({.path = "new/" + name, .blob = content});
  }
  history.Commit({.committer = "C <c@example.com>", .when = 1704067200 + 2 * 60, .files = added});
  history.Commit({.committer = "C <c@example.com>", .when = 1704067200 + 3 * 60, .files = moved});
  history.Run(repo);

  FakeService svc;
  Measured push =
      RunBinary({"push"}, repo.dir(), qxtest::ServiceEnv(svc.url(), kToken), std::chrono::seconds(600), 1024);
  EXPECT_FALSE(push.timed_out) << "hung";
  ASSERT_EQ(push.status, 0) << push.err;
  auto sent = qxtest::SentCommits(svc);
  ASSERT_EQ(sent.size(), 2u);
  // Every file paired with its namesake: one record of the new path, no lines.
  const qxtest::SentCommit& move = sent[1];  // HEAD, after its parent
  const std::vector<std::string> paths = move.Paths(), old_paths = move.OldPaths();
  ASSERT_EQ(paths.size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(move.lines_added, 0);
  EXPECT_EQ(move.lines_deleted, 0);
  for (const std::string& path : paths) EXPECT_TRUE(path.starts_with("new/")) << path;
  ASSERT_EQ(old_paths.size(), static_cast<size_t>(kFiles));
  for (size_t k = 0; k < paths.size(); ++k) EXPECT_EQ(old_paths[k], "old/" + paths[k].substr(4));
}

}  // namespace
