// ScanRepository over small repositories built with git. Expected figures are
// worked out from each fixture by hand; line sums are also checked against git's
// own numstat where git's diff cannot disagree (single-line and appended edits).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "collect/scanner.h"
#include "common/testutil.h"
#include "support/instant.h"

namespace quorvix::collect {
using namespace quorvix::repo;
namespace {

using qxtest::GitRepo;
using qxtest::TempDir;

// Moment, offset and zone name: what the summary's dates depend on.
std::string Describe(const Instant& t) {
  return std::to_string(t.unix_seconds()) + " " + std::to_string(t.offset_seconds()) + " \"" + t.zone_name() + "\"";
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Every field, lists sorted (they come out in no defined order); duplicates stay visible.
std::string Describe(const models::Stats& s) {
  std::ostringstream o;
  o << "commits=" << s.TotalCommits << " authors=" << s.TotalAuthors << " files=" << s.TotalFiles
    << " added=" << s.TotalLinesAdded << " deleted=" << s.TotalLinesDeleted << " first=" << Describe(s.FirstCommitDate)
    << " last=" << Describe(s.LastCommitDate) << " branches=";
  for (const auto& b : Sorted(s.Branches)) o << b << ",";
  o << " tags=";
  for (const auto& t : Sorted(s.Tags)) o << t << ",";
  return o.str();
}

Result<models::Stats> StatsOf(const std::string& path, size_t threads = 1) {
  auto scanner = Scanner::NewScanner(path, {.threads = threads, .progress = nullptr});
  if (!scanner) return std::unexpected(scanner.error());
  return scanner->ScanRepository();
}

std::string ErrorOf(const std::string& path) {
  auto stats = StatsOf(path);
  return stats ? "no error" : stats.error().message();
}

// Commits with separate author identity, author date and committer date.
std::string CommitAs(const GitRepo& repo, const std::string& message, const std::string& author_name,
                     const std::string& author_email, const std::string& author_date,
                     const std::string& committer_date) {
  repo.Git({"add", "-A"});
  repo.Git({"commit", "-q", "--allow-empty", "-m", message}, {{"GIT_AUTHOR_NAME", author_name},
                                                              {"GIT_AUTHOR_EMAIL", author_email},
                                                              {"GIT_AUTHOR_DATE", author_date},
                                                              {"GIT_COMMITTER_DATE", committer_date}});
  return repo.Head();
}

void Merge(const GitRepo& repo, const std::string& branch, const std::string& date) {
  repo.Git({"merge", "-q", "--no-ff", "-m", "merge " + branch, branch},
           {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}});
}

// Lines added and deleted by every commit, as git counts them against the first
// parent with the same rename threshold (a root commit: its whole tree).
std::pair<int64_t, int64_t> GitLineSums(const GitRepo& repo) {
  std::istringstream in(repo.Git({"log", "--numstat", "-M60%", "--diff-merges=first-parent", "--format=@%P", "HEAD"}));
  std::pair<int64_t, int64_t> sums{0, 0};
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '@') continue;
    std::istringstream fields(line);
    std::string added, deleted;
    fields >> added >> deleted;
    if (added == "-") continue;  // binary
    sums.first += std::stoll(added);
    sums.second += std::stoll(deleted);
  }
  return sums;
}

TEST(ScanRepository, RootOnlyRepositoryWithThreeFiles) {
  TempDir tmp;
  GitRepo repo(tmp / "app");
  repo.Write("a.txt", "1\n2\n3\n");
  repo.Write("dir/b.txt", "b\n");
  repo.Write("c.txt", "no newline");
  repo.Commit("root", "2024-05-06T07:08:09 +0200");

  auto stats = StatsOf(repo.dir());
  ASSERT_TRUE(stats) << stats.error().message();
  // Root commits count their files and lines. 2024-05-06T05:08:09Z = 1714972089.
  EXPECT_EQ(Describe(*stats),
            "commits=1 authors=1 files=3 added=5 deleted=0 first=1714972089 7200 \"\" last=1714972089 7200 \"\" "
            "branches=main, tags=");
  EXPECT_TRUE(stats->FirstCommitDate.SameAs(stats->LastCommitDate));
}

TEST(ScanRepository, FileNamesCountChangedDeletedAndMovedFiles) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.Write("a.txt", "1\n2\n3\n");
  repo.Write("b.txt", "x\ny\n");
  repo.Write("c.txt", "c1\nc2\nc3\nc4\nc5\nc6\nc7\nc8\n");
  repo.Commit("root", "2024-01-01T10:00:00 +0000");
  repo.Write("a.txt", "1\nTWO\n3\n");  // a.txt again: +1 -1, no new name
  repo.Commit("edit a", "2024-01-02T10:00:00 +0000");
  repo.Remove("b.txt");  // -2, b.txt already counted
  repo.Commit("delete b", "2024-01-03T10:00:00 +0000");
  repo.Git({"mv", "c.txt", "d.txt"});  // d.txt, renamed from c.txt, 0 and 0
  repo.Commit("move c", "2024-01-04T10:00:00 +0000");
  repo.Write("d.txt", "c1\nc2\nc3\nc4\nc5\nc6\nc7\nc8\nc9\n");  // d.txt itself, +1
  repo.Commit("grow d", "2024-01-05T10:00:00 +0000");

  auto stats = StatsOf(repo.dir());
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->TotalCommits, 5);
  EXPECT_EQ(stats->TotalFiles, 4);        // a.txt, b.txt, c.txt, d.txt: a rename counts its new path
  EXPECT_EQ(stats->TotalLinesAdded, 15);  // the root's 13 and 2
  EXPECT_EQ(stats->TotalLinesDeleted, 3);
  EXPECT_EQ(GitLineSums(repo), std::make_pair(stats->TotalLinesAdded, stats->TotalLinesDeleted));
}

TEST(ScanRepository, AuthorsAreDistinctEmailTextsByteForByte) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  const std::string d = "2024-01-01T10:00:00 +0000";
  CommitAs(repo, "1", "Alice", "alice@example.com", d, d);
  CommitAs(repo, "2", "Alice Smith", "alice@example.com", d, d);  // same address, other name: one author
  CommitAs(repo, "3", "Alice", "alice@example.com", d, d);
  CommitAs(repo, "4", "Bob", "bob@example.com", d, d);
  CommitAs(repo, "5", "Bob", "bob@work.example", d, d);  // one person, second address: two
  CommitAs(repo, "6", "Bob", "BOB@example.com", d, d);   // letter case counts
  CommitAs(repo, "7", "Nobody", "", d, d);               // an empty address is one more
  CommitAs(repo, "8", "Somebody", "", d, d);

  auto stats = StatsOf(repo.dir());
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->TotalCommits, 8);
  EXPECT_EQ(stats->TotalAuthors, 5);
}

TEST(ScanRepository, DateSpanIsMinimumAndMaximumOfAuthorTimes) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  // Committer dates lie outside the author span in both directions: only author times count.
  CommitAs(repo, "R", "A", "a@x", "2024-01-10T12:00:00 +0000", "2001-01-01T00:00:00 +0000");
  // Authored before its parent, in its own offset: the earliest of all.
  CommitAs(repo, "A", "A", "a@x", "2023-05-01T08:00:00 +0200", "2024-01-11T00:00:00 +0000");
  CommitAs(repo, "B", "A", "a@x", "2024-02-01T09:30:00 -0330", "2024-01-12T00:00:00 +0000");
  CommitAs(repo, "C", "A", "a@x", "2024-01-20T00:00:00 +0000", "2040-01-01T00:00:00 +0000");

  auto stats = StatsOf(repo.dir());
  ASSERT_TRUE(stats) << stats.error().message();
  // 2023-05-01T06:00:00Z = 1682920800; 2024-02-01T13:00:00Z = 1706792400.
  EXPECT_EQ(Describe(stats->FirstCommitDate), "1682920800 7200 \"\"");
  EXPECT_EQ(Describe(stats->LastCommitDate), "1706792400 -12600 \"\"");
}

TEST(ScanRepository, AmongEqualMomentsTheFirstInWalkOrderKeepsItsZone) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  // Walk order H, P, Q, R. P ties H at the latest moment, R ties Q at the earliest.
  CommitAs(repo, "R", "A", "a@x", "2023-12-31T14:00:00 -0100", "2024-01-01T00:00:00 +0000");
  CommitAs(repo, "Q", "A", "a@x", "2024-01-01T00:00:00 +0900", "2024-01-01T00:00:00 +0000");
  CommitAs(repo, "P", "A", "a@x", "2024-06-01T18:00:00 +0100", "2024-01-01T00:00:00 +0000");
  CommitAs(repo, "H", "A", "a@x", "2024-06-01T12:00:00 -0500", "2024-01-01T00:00:00 +0000");

  auto stats = StatsOf(repo.dir());
  ASSERT_TRUE(stats) << stats.error().message();
  // 2023-12-31T15:00:00Z = 1704034800 (Q, +0900); 2024-06-01T17:00:00Z = 1717261200 (H, -0500).
  EXPECT_EQ(Describe(stats->FirstCommitDate), "1704034800 32400 \"\"");
  EXPECT_EQ(Describe(stats->LastCommitDate), "1717261200 -18000 \"\"");
}

TEST(ScanRepository, BranchAndTagSets) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.Write("f", "1\n");
  repo.Commit("one", "2024-01-01T10:00:00 +0000");
  repo.Git({"branch", "feature/login"});
  repo.Git({"tag", "v1"});
  repo.Git({"tag", "-a", "-m", "annotated", "v2"});  // same commit: two tags; annotated counts
  repo.Git({"pack-refs", "--all"});
  repo.Write("f", "2\n");
  repo.Commit("two", "2024-01-02T10:00:00 +0000");  // main now loose and still packed
  repo.Git({"tag", "later"});
  repo.Git({"update-ref", "refs/remotes/origin/main", repo.Head()});
  repo.Git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  repo.Git({"symbolic-ref", "refs/heads/alias", "refs/heads/main"});
  repo.Git({"update-ref", "refs/notes/commits", repo.Head()});

  std::string packed = qxtest::ReadFile(repo.dir() + "/.git/packed-refs");
  ASSERT_NE(packed.find(" refs/heads/main\n"), std::string::npos);
  ASSERT_NE(packed.find(" refs/heads/feature/login\n"), std::string::npos);
  ASSERT_TRUE(std::filesystem::exists(repo.dir() + "/.git/refs/heads/main"));
  ASSERT_FALSE(std::filesystem::exists(repo.dir() + "/.git/refs/heads/feature/login"));

  auto stats = StatsOf(repo.dir());
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(Sorted(stats->Branches), (std::vector<std::string>{"alias", "feature/login", "main"}));
  EXPECT_EQ(Sorted(stats->Tags), (std::vector<std::string>{"later", "v1", "v2"}));
}

TEST(ScanRepository, DetachedHeadIsNoBranch) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  repo.Commit("one");
  repo.Git({"checkout", "-q", "--detach"});
  repo.Git({"update-ref", "-d", "refs/heads/main"});
  auto stats = StatsOf(repo.dir());
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_TRUE(stats->Branches.empty());
  EXPECT_TRUE(stats->Tags.empty());
  EXPECT_EQ(stats->TotalCommits, 1);
}

TEST(ScanRepository, FailuresOfTheWholeWalk) {
  TempDir tmp;
  struct Case {
    std::string name, error;
  };
  std::vector<Case> cases;

  GitRepo empty(tmp / "empty");
  cases.push_back({empty.dir(), "failed to get HEAD: the current branch 'main' has no commits yet"});

  GitRepo broken(tmp / "broken");
  broken.Commit("one");
  qxtest::WriteFile(broken.dir() + "/.git/refs/heads/broken", "");  // HEAD itself still resolves
  cases.push_back({broken.dir(), "failed to get references: ref file is empty"});

  GitRepo bad_packed(tmp / "bad-packed");
  bad_packed.Commit("one");
  qxtest::WriteFile(bad_packed.dir() + "/.git/packed-refs", "not a packed ref line\n");
  cases.push_back({bad_packed.dir(), "failed to get references: malformed packed-ref"});

  GitRepo cycle(tmp / "cycle");
  cycle.Commit("one");
  cycle.Git({"symbolic-ref", "HEAD", "refs/heads/loop"});
  qxtest::WriteFile(cycle.dir() + "/.git/refs/heads/loop", "ref: refs/heads/loop\n");
  cases.push_back({cycle.dir(), "failed to get HEAD: max. recursion level reached"});

  GitRepo dangling(tmp / "dangling");
  dangling.Commit("one");
  qxtest::WriteFile(dangling.dir() + "/.git/refs/heads/main", std::string(40, 'e') + "\n");
  cases.push_back({dangling.dir(), "failed to get commit log: object not found"});

  GitRepo source(tmp / "source");
  source.Write("f", "1\n");
  source.Commit("one", "2024-01-01T10:00:00 +0000");
  source.Write("f", "2\n");
  source.Commit("two", "2024-01-02T10:00:00 +0000");
  qxtest::Run({"git", "clone", "-q", "--depth", "1", "file://" + source.dir(), tmp / "shallow"}, "",
              GitRepo::BaseEnv());
  ASSERT_TRUE(std::filesystem::exists(tmp / "shallow/.git/shallow"));
  // A shallow clone is no failure: its boundary commit counts without lines.
  auto scanner = Scanner::NewScanner(tmp / "shallow");
  ASSERT_TRUE(scanner);
  auto shallow = scanner->ScanRepository();
  ASSERT_TRUE(shallow) << shallow.error().message();
  EXPECT_EQ(shallow->TotalCommits, 1);
  EXPECT_EQ(shallow->TotalFiles, 0);
  EXPECT_EQ(shallow->TotalLinesAdded, 0);

  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.name), c.error) << c.name;
}

// main: R -> A -> B -> M; side from A: S1 (move and grow c), S2 (delete b).
void BuildMergeHistory(const GitRepo& repo) {
  repo.Write("a.txt", "1\n2\n3\n");
  repo.Write("b.txt", "x\ny\n");
  repo.Write("c.txt", "c1\nc2\nc3\nc4\nc5\nc6\nc7\nc8\nc9\nc10\n");
  repo.Commit("R", "2024-01-01T10:00:00 +0000");
  repo.Write("a.txt", "1\nTWO\n3\n");
  repo.Commit("A", "2024-01-02T10:00:00 +0000");
  repo.Git({"checkout", "-q", "-b", "side"});
  repo.Git({"mv", "c.txt", "d.txt"});
  repo.Write("d.txt", "c1\nc2\nc3\nc4\nc5\nc6\nc7\nc8\nc9\nc10\nc11\n");
  repo.Commit("S1", "2024-01-03T10:00:00 +0000");
  repo.Remove("b.txt");
  repo.Commit("S2", "2024-01-04T10:00:00 +0000");
  repo.Git({"checkout", "-q", "main"});
  repo.Write("a.txt", "1\nTWO\n3\n4\n");
  repo.Commit("B", "2024-01-05T10:00:00 +0000");
  Merge(repo, "side", "2024-01-06T10:00:00 +0000");
}

TEST(ScanRepository, MergeLinesCountAgainstTheFirstParentOnly) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  BuildMergeHistory(repo);
  auto stats = StatsOf(repo.dir());
  ASSERT_TRUE(stats) << stats.error().message();
  // R +15, A +1 -1, S1 +1 (c.txt renamed d.txt), S2 -2, B +1, M against B: +1 (the move)
  // -2 (b.txt). Against S2 instead, M would count a.txt's +1 and nothing else.
  EXPECT_EQ(stats->TotalCommits, 6);
  EXPECT_EQ(stats->TotalLinesAdded, 19);
  EXPECT_EQ(stats->TotalLinesDeleted, 5);
  EXPECT_EQ(stats->TotalFiles, 4);  // a.txt, b.txt, c.txt, d.txt
  EXPECT_EQ(GitLineSums(repo), std::make_pair(stats->TotalLinesAdded, stats->TotalLinesDeleted));
}

// Many commits (several blocks of work per thread) with merges, moves and deletions.
void BuildLongHistory(const GitRepo& repo) {
  for (int f = 0; f < 5; ++f) repo.Write("f" + std::to_string(f) + ".txt", "start " + std::to_string(f) + "\n");
  repo.Commit("root", "2024-01-01T00:00:00 +0000");
  int day = 1;
  auto date = [&day] {
    ++day;
    char buf[64];
    std::snprintf(buf, sizeof buf, "2024-%02d-%02dT12:00:00 +0%d00", 1 + (day - 1) / 28, 1 + (day - 1) % 28, day % 10);
    return std::string(buf);
  };
  for (int round = 0; round < 6; ++round) {
    const std::string side = "side" + std::to_string(round);
    repo.Git({"checkout", "-q", "-b", side});
    const std::string moved = "moved" + std::to_string(round) + ".txt";
    std::string body;
    for (int l = 0; l < 12; ++l) body += "round " + std::to_string(round) + " line " + std::to_string(l) + "\n";
    repo.Write("s" + std::to_string(round) + ".txt", body);
    repo.Commit(side + " add", date(), "Sam <sam" + std::to_string(round % 3) + "@example.com>");
    repo.Git({"mv", "s" + std::to_string(round) + ".txt", moved});
    repo.Write(moved, body + "extra\n");
    repo.Commit(side + " move", date(), "Sam <sam@example.com>");
    repo.Git({"checkout", "-q", "main"});
    for (int k = 0; k < 4; ++k) {
      const std::string f = "f" + std::to_string((round + k) % 5) + ".txt";
      repo.Write(f,
                 qxtest::ReadFile(repo.dir() + "/" + f) + "r" + std::to_string(round) + "k" + std::to_string(k) + "\n");
      repo.Commit("main " + std::to_string(round) + "/" + std::to_string(k), date());
    }
    if (round % 2 == 1) {
      repo.Remove("moved" + std::to_string(round - 1) + ".txt");
      repo.Commit("drop", date());
    }
    Merge(repo, side, date());
    repo.Git({"tag", "t" + std::to_string(round)});
  }
}

TEST(ScanRepository, SequentialAndParallelResultsAreIdentical) {
  TempDir tmp;
  GitRepo repo(tmp / "r");
  BuildLongHistory(repo);

  std::string sequential, parallel;
  {
    auto stats = StatsOf(repo.dir(), 1);
    ASSERT_TRUE(stats) << stats.error().message();
    sequential = Describe(*stats);
    EXPECT_EQ(GitLineSums(repo), std::make_pair(stats->TotalLinesAdded, stats->TotalLinesDeleted));
    EXPECT_GT(stats->TotalCommits, 40);
  }
  for (size_t n : {2, 7}) {
    auto stats = StatsOf(repo.dir(), n);
    ASSERT_TRUE(stats) << stats.error().message();
    parallel = Describe(*stats);
    EXPECT_EQ(parallel, sequential) << n << " threads";
  }
}

}  // namespace
}  // namespace quorvix::collect
