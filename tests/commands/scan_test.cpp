// Black-box tests of `scan`: the built binary on fixture repositories, standard
// output, standard error and exit status compared byte for byte. Branch and tag
// names come out in no defined order, so those lists are compared as sets.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testutil.h"

namespace {

using qxtest::GitRepo;
using qxtest::RunQuorvix;
using qxtest::RunResult;
using qxtest::TempDir;

const std::string kScanning = "🔍 Scanning repository...\n";
const std::string kHint = "\n💡 Use 'quorvix push' to upload this data to Quorvix Cloud\n";
// What a failed scan writes to standard error: the message once, no usage.
std::string ScanFailure(const std::string& message) { return "Error: " + message + "\n"; }

struct Summary {
  std::string name, url;
  int commits = 0, authors = 0, files = 0, added = 0, deleted = 0;
  std::string first, last;
};

// The scanning line and the summary up to the date range.
std::string SummaryText(const Summary& s) {
  std::string out = kScanning + "\n📊 Repository Summary:\n   Name: " + s.name + "\n";
  if (!s.url.empty()) out += "   URL: " + s.url + "\n";
  out += "   Total Commits: " + std::to_string(s.commits) + "\n";
  out += "   Total Authors: " + std::to_string(s.authors) + "\n";
  out += "   Total Files: " + std::to_string(s.files) + "\n";
  out += "   Lines Added: " + std::to_string(s.added) + "\n";
  out += "   Lines Deleted: " + std::to_string(s.deleted) + "\n";
  out += "   Date Range: " + s.first + " to " + s.last + "\n";
  return out;
}

// The names listed under `header` at `at`, in printed order; `at` moves past them.
std::vector<std::string> ListedNames(const std::string& text, size_t& at, const std::string& header) {
  std::vector<std::string> names;
  if (text.compare(at, header.size(), header) != 0) return names;
  at += header.size();
  const std::string item = "      - ";
  while (text.compare(at, item.size(), item) == 0) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    names.push_back(text.substr(at + item.size(), nl - at - item.size()));
    at = nl + 1;
  }
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A verbose run: the summary, the branch block, the tag block when there are tags,
// the hint. Names are compared as sets; everything else byte for byte, with the
// names in the order in which they were printed.
void ExpectVerbose(const RunResult& r, const std::string& summary, const std::vector<std::string>& branches,
                   const std::vector<std::string>& tags) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.substr(0, summary.size()), summary) << r.out;
  size_t at = summary.size();
  const std::string branch_header = "\n   Branches (" + std::to_string(branches.size()) + "):\n";
  const std::string tag_header = "\n   Tags (" + std::to_string(tags.size()) + "):\n";
  std::vector<std::string> printed_branches = ListedNames(r.out, at, branch_header);
  std::vector<std::string> printed_tags = ListedNames(r.out, at, tag_header);
  EXPECT_EQ(Sorted(printed_branches), Sorted(branches));
  EXPECT_EQ(Sorted(printed_tags), Sorted(tags));

  std::string expected = summary + branch_header;
  for (const auto& b : printed_branches) expected += "      - " + b + "\n";
  if (!tags.empty()) {
    expected += tag_header;
    for (const auto& t : printed_tags) expected += "      - " + t + "\n";
  }
  expected += kHint;
  EXPECT_EQ(r.out, expected);
}

void BuildRootOnly(const GitRepo& repo) {
  repo.Write("a.txt", "1\n2\n3\n");
  repo.Write("dir/b.txt", "b\n");
  repo.Write("c.txt", "no newline");
  repo.Commit("root", "2024-05-06T07:08:09 +0200");
}

// The root commit's lines count: 3 + 1 + 1.
const Summary kRootOnly{"app", "", 1, 1, 3, 5, 0, "2024-05-06", "2024-05-06"};

// main: R -> A -> B -> M; side from A: S1 (move and grow c.txt), S2 (delete b.txt).
void BuildMergeHistory(const GitRepo& repo) {
  repo.Write("a.txt", "1\n2\n3\n");
  repo.Write("b.txt", "x\ny\n");
  repo.Write("c.txt", "c1\nc2\nc3\nc4\nc5\nc6\nc7\nc8\nc9\nc10\n");
  repo.Commit("R", "2024-01-01T01:00:00 +0300");  // 2023-12-31 in UTC
  repo.Write("a.txt", "1\nTWO\n3\n");
  repo.Commit("A", "2024-01-02T10:00:00 +0000", "Bob <bob@example.com>");
  repo.Git({"checkout", "-q", "-b", "side"});
  repo.Git({"mv", "c.txt", "d.txt"});
  repo.Write("d.txt", "c1\nc2\nc3\nc4\nc5\nc6\nc7\nc8\nc9\nc10\nc11\n");
  repo.Commit("S1", "2024-01-03T10:00:00 +0000", "Alice Again <alice@example.com>");
  repo.Remove("b.txt");
  repo.Commit("S2", "2024-01-04T10:00:00 +0000", "Dana <dana@example.com>");
  repo.Git({"checkout", "-q", "main"});
  repo.Write("a.txt", "1\nTWO\n3\n4\n");
  repo.Commit("B", "2024-01-05T10:00:00 +0000");
  const std::string merge_date = "2024-01-06T22:00:00 -0400";  // 2024-01-07 in UTC
  repo.Git({"merge", "-q", "--no-ff", "-m", "M", "side"},
           {{"GIT_AUTHOR_DATE", merge_date}, {"GIT_COMMITTER_DATE", merge_date}});
}

// Six commits; authors alice, bob, dana; files a.txt, b.txt, c.txt and d.txt
// (c.txt renamed); lines: R +15, A +1 -1, S1 +1, S2 -2, B +1, and the merge
// against its first parent B +1 (the move) -2 (b.txt).
const Summary kMergeHistory{"app", "https://example.com/team/app.git", 6, 3, 4, 19, 5, "2024-01-01", "2024-01-06"};

TEST(ScanCommand, RootOnlyRepositoryInTheWorkTreeTop) {
  TempDir tmp;
  GitRepo repo(tmp / "app");
  BuildRootOnly(repo);
  const std::string expected =
      "🔍 Scanning repository...\n"
      "\n"
      "📊 Repository Summary:\n"
      "   Name: app\n"
      "   Total Commits: 1\n"
      "   Total Authors: 1\n"
      "   Total Files: 3\n"
      "   Lines Added: 5\n"
      "   Lines Deleted: 0\n"
      "   Date Range: 2024-05-06 to 2024-05-06\n";
  ASSERT_EQ(SummaryText(kRootOnly), expected);
  for (const auto& [args, cwd] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"scan"}, repo.dir()},
           {{"scan", repo.dir()}, tmp.path()},
           {{"scan", "app"}, tmp.path()},
           {{"scan", "app/"}, tmp.path()},
       }) {
    RunResult r = RunQuorvix(args, cwd);
    EXPECT_EQ(r.out, expected) << args.back();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// The name is the work tree's top directory's, however the path was typed.
TEST(ScanCommand, NameIsTheWorkTreesTop) {
  TempDir tmp;
  GitRepo repo(tmp / "app");
  BuildRootOnly(repo);
  RunResult r = RunQuorvix({"scan", "."}, repo.dir());
  EXPECT_EQ(r.out, SummaryText(kRootOnly));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(ScanCommand, HistoryWithMovesDeletionsAndMergeAndARemote) {
  TempDir tmp;
  GitRepo repo(tmp / "app");
  BuildMergeHistory(repo);
  repo.Git({"remote", "add", "origin", "https://example.com/team/app.git"});
  RunResult r = RunQuorvix({"scan", repo.dir()});
  EXPECT_EQ(r.out, SummaryText(kMergeHistory));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(ScanCommand, UrlLineNeverShowsAPassword) {
  TempDir tmp;
  GitRepo repo(tmp / "app");
  BuildRootOnly(repo);
  repo.Git({"remote", "add", "origin", "https://example.com/x.git"});
  struct Case {
    std::string configured, shown;
  };
  for (const Case& c : std::vector<Case>{
           // http(s): the whole user information goes, with the query and the fragment.
           {"https://deploy:s3cret@example.com:8443/app.git?x=1#y", "https://example.com:8443/app.git"},
           {"https://deploy:p@ss@example.com", "https://example.com"},
           {"https://deploy:@example.com/app.git", "https://example.com/app.git"},
           {"https://ghp_x1y2z3@github.com/acme/private.git", "https://github.com/acme/private.git"},
           {"HTTP://tok#en@example.com/app.git", "HTTP://example.com/app.git"},
           {"https://example.com/app.git?token=abc", "https://example.com/app.git"},
           // Other forms: only a password is masked.
           {"ssh://git:pw@example.com:22/app.git", "ssh://git:xxxxx@example.com:22/app.git"},
           {"ssh://git@example.com:22/app.git", "ssh://git@example.com:22/app.git"},
           {"git@example.com:team/app.git", "git@example.com:team/app.git"},
           {"https://example.com:8443/a:b@c", "https://example.com:8443/a:b@c"},
           {"file:///srv/a:b@c", "file:///srv/a:b@c"},
       }) {
    repo.Git({"remote", "set-url", "origin", c.configured});
    Summary s = kRootOnly;
    s.url = c.shown;
    RunResult r = RunQuorvix({"scan"}, repo.dir());
    EXPECT_EQ(r.out, SummaryText(s)) << c.configured;
    EXPECT_EQ(r.status, 0);
  }
}

TEST(ScanCommand, DatesAreCalendarDatesOfTheAuthorsOwnOffset) {
  TempDir tmp;
  GitRepo repo(tmp / "late");
  repo.Write("f", "1\n");
  repo.Commit("late", "2024-03-09T23:30:00 -0500");  // 2024-03-10T04:30Z
  RunResult r = RunQuorvix({"scan", repo.dir()}, "", {{"TZ", "Asia/Tokyo"}});
  EXPECT_EQ(r.out, SummaryText({"late", "", 1, 1, 1, 1, 0, "2024-03-09", "2024-03-09"}));
  EXPECT_EQ(r.status, 0);
}

TEST(ScanCommand, Failures) {
  TempDir tmp;
  GitRepo empty(tmp / "empty");

  GitRepo broken(tmp / "broken");
  broken.Commit("one");
  qxtest::WriteFile(broken.dir() + "/.git/refs/heads/broken", "");

  qxtest::MakeDirs(tmp / "plain/sub");
  qxtest::WriteFile(tmp / "file.txt", "not a repository\n");
  // Each says where it looked and what it found there.
  auto no_repo = [](const std::string& at, const std::string& why) {
    return "failed to create scanner: failed to open repository at '" + at + "': " + why;
  };
  const std::string searched = "not a git repository (or any of the parent directories)";
  const std::string unborn =
      "failed to scan repository: failed to get HEAD: the current branch 'main' has no commits yet";

  struct Case {
    std::vector<std::string> args;
    std::string cwd, message;
  };
  for (const Case& c : std::vector<Case>{
           {{"scan", empty.dir()}, "", unborn},
           {{"scan"}, empty.dir(), unborn},
           {{"scan", broken.dir()}, "", "failed to scan repository: failed to get references: ref file is empty"},
           {{"-v", "scan", tmp / "missing"}, "", no_repo(tmp / "missing", "no such file or directory")},
           {{"scan", tmp / "file.txt"}, "", no_repo(tmp / "file.txt", "not a directory")},
           {{"scan", tmp / "plain"}, "", no_repo(tmp / "plain", searched)},
           {{"scan", "sub"}, tmp / "plain", no_repo("sub", searched)},
           // Found from the working directory: shown as the system writes it.
           {{"scan"}, tmp / "plain/sub", no_repo(qxtest::ShownPath(tmp / "plain/sub"), searched)},
       }) {
    RunResult r = RunQuorvix(c.args, c.cwd);
    EXPECT_EQ(r.out, kScanning) << c.args.back() << " in " << c.cwd;
    EXPECT_EQ(r.err, ScanFailure(c.message)) << c.args.back() << " in " << c.cwd;
    EXPECT_EQ(r.status, 1);
  }
  // "~/" as the home it stands for; GIT_DIR where it says the repository is.
  EXPECT_EQ(RunQuorvix({"scan", "~/missing"}, "", {{"HOME", tmp.path()}}).err,
            ScanFailure(no_repo(qxtest::ShownPath(tmp / "missing"), "no such file or directory")));
  EXPECT_EQ(RunQuorvix({"scan"}, tmp / "plain", {{"GIT_DIR", tmp / "plain/sub"}}).err,
            ScanFailure(no_repo(tmp / "plain/sub", "repository does not exist")));
}

TEST(ScanCommand, VerboseListsBranchesAndTags) {
  TempDir tmp;
  GitRepo repo(tmp / "app");
  BuildMergeHistory(repo);
  repo.Git({"remote", "add", "origin", "https://example.com/team/app.git"});
  repo.Git({"update-ref", "refs/remotes/origin/main", repo.Head()});
  repo.Git({"tag", "-a", "-m", "first", "v1.0", "HEAD~1"});
  repo.Git({"tag", "v1.1"});
  repo.Git({"tag", "release/latest"});
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-v", "scan", repo.dir()}, {"scan", repo.dir(), "-v"}, {"scan", "--verbose", repo.dir()}}) {
    SCOPED_TRACE(args.front());
    ExpectVerbose(RunQuorvix(args), SummaryText(kMergeHistory), {"main", "side"}, {"v1.0", "v1.1", "release/latest"});
  }
}

TEST(ScanCommand, VerboseWithoutTagsOrBranches) {
  TempDir tmp;
  GitRepo repo(tmp / "app");
  BuildRootOnly(repo);
  SCOPED_TRACE("no tags");
  ExpectVerbose(RunQuorvix({"scan", "-v"}, repo.dir()), SummaryText(kRootOnly), {"main"}, {});

  // A detached HEAD whose branch was deleted: the branch block is still printed.
  repo.Git({"checkout", "-q", "--detach"});
  repo.Git({"update-ref", "-d", "refs/heads/main"});
  RunResult r = RunQuorvix({"-v", "scan"}, repo.dir());
  EXPECT_EQ(r.out, SummaryText(kRootOnly) + "\n   Branches (0):\n" + kHint);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
