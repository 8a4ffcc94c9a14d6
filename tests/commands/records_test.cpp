// Black-box tests of what the records say: the built binary pushes fixture
// histories to the local test service, and every file record, count and name is
// checked against git's own reading of the same commits; `scan` on the same
// history must print the totals of what `push` sent.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/push.h"
#include "common/testutil.h"

namespace {

using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::RunResult;
using qxtest::TempDir;

constexpr const char* kToken = "records-test-token";

using FileRecord = qxtest::SentFile;
using CommitRecord = qxtest::SentCommit;

// Every commit record the service received, in the order sent.
// The records one push sends, in the order sent: parents first, so a line of
// commits oldest first.
std::vector<CommitRecord> PushAndRead(const std::string& dir) {
  FakeService svc({.token = kToken});
  RunResult r = qxtest::Push(dir, svc);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return qxtest::SentCommits(svc);
}

std::vector<std::string> Fields(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t stop = text.find(sep, pos);
    if (stop == std::string::npos) stop = text.size();
    out.push_back(text.substr(pos, stop - pos));
    pos = stop + 1;
  }
  return out;
}

// git's reading of one commit against its first parent (renames at 60 %), or of
// a root commit's whole tree: status from --name-status (A added, D deleted, any
// other modified), counts from --numstat (a binary file's "-" as 0), a rename as
// its new path with the old one, ordered by old path.
std::vector<FileRecord> GitFiles(const GitRepo& repo, const std::string& hash) {
  std::string parents = repo.Git({"log", "-1", "--format=%P", hash});
  std::string parent = parents.substr(0, parents.find_first_of(" \n"));
  auto ask = [&](const char* what) {
    return parent.empty() ? repo.Git({"diff-tree", "-r", "--root", "--no-commit-id", "-z", what, hash})
                          : repo.Git({"diff", "-z", "-M60%", what, parent, hash});
  };
  std::vector<std::string> status = Fields(ask("--name-status"), '\0');
  std::vector<std::string> numstat = Fields(ask("--numstat"), '\0');
  std::vector<std::tuple<std::string, FileRecord>> rows;  // (old path, record)
  size_t n = 0;
  for (size_t s = 0; s < status.size();) {
    const std::string code = status[s++];
    std::string old_path = status[s++];
    std::string path = old_path;
    if (code[0] == 'R') path = status[s++];
    // numstat -z: "a\td\tpath\0", or "a\td\t\0old\0new\0" for a rename.
    std::vector<std::string> counts = Fields(numstat[n++], '\t');
    if (code[0] == 'R') n += 2;
    auto lines = [](const std::string& c) -> int64_t { return c == "-" ? 0 : std::stoll(c); };
    rows.emplace_back(old_path, FileRecord{path,
                                           code == "A"   ? "added"
                                           : code == "D" ? "deleted"
                                                         : "modified",
                                           lines(counts.at(0)), lines(counts.at(1)), code[0] == 'R' ? old_path : ""});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  std::vector<FileRecord> out;
  for (auto& row : rows) out.push_back(std::get<1>(row));
  return out;
}

// The number printed after `label` in scan's summary.
int64_t Printed(const std::string& out, const std::string& label) {
  size_t at = out.find("   " + label + ": ");
  if (at == std::string::npos) return -1;
  return std::stoll(out.substr(at + label.size() + 5));
}

void MakeExecutable(const std::string& path) {
  std::filesystem::permissions(path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
}

TEST(Records, FilesAgreeWithGitAndScanPrintsTheirTotals) {
  TempDir tmp;
  GitRepo repo(tmp / "records");
  std::string ten;
  for (int k = 1; k <= 10; ++k) ten += "line " + std::to_string(k) + " of the guide\n";
  // Root: a binary file with newline bytes, an empty file.
  repo.Write("a.txt", "1\n2\n3\n");
  repo.Write("guide.md", ten);
  repo.Write("img.png", std::string("\x89PNG\0\n\n\n", 8));
  repo.Write("empty.txt", "");
  repo.Commit("root", "2024-02-01T10:00:00 +0000");
  // A file that only gains lines, a binary change, a new script.
  repo.Write("a.txt", "1\n2\n3\n4\n");
  repo.Write("img.png", std::string("\x89PNG\0\nX\n", 8));
  repo.Write("run.sh", "echo\n");
  repo.Commit("grow", "2024-02-02T10:00:00 +0000");
  // A file that only loses lines, a mode change, an empty file removed.
  repo.Write("a.txt", "1\n4\n");
  MakeExecutable(repo.dir() + "/run.sh");
  repo.Remove("empty.txt");
  repo.Commit("shrink", "2024-02-03T10:00:00 +0000");
  // A rename with an edit, a binary file removed, one added, an empty one added.
  repo.Remove("guide.md");
  std::string edited = ten;
  edited.replace(edited.find("line 4"), 6, "LINE 4");
  repo.Write("docs/guide.md", edited);
  repo.Remove("img.png");
  repo.Write("data.bin", std::string("\0\0\n", 3));
  repo.Write("new.txt", "");
  repo.Commit("move", "2024-02-04T10:00:00 +0000");

  std::vector<CommitRecord> records = PushAndRead(repo.dir());
  ASSERT_EQ(records.size(), 4u);
  int64_t added = 0, deleted = 0;
  std::set<std::string> paths;
  for (const CommitRecord& c : records) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.files, GitFiles(repo, c.hash));
    EXPECT_EQ(c.files_changed, static_cast<int64_t>(c.files.size()));
    int64_t commit_added = 0, commit_deleted = 0;
    for (const FileRecord& f : c.files) {
      commit_added += f.lines_added;
      commit_deleted += f.lines_deleted;
      paths.insert(f.path);
    }
    EXPECT_EQ(c.lines_added, commit_added);
    EXPECT_EQ(c.lines_deleted, commit_deleted);
    added += commit_added;
    deleted += commit_deleted;
  }
  // The faults this history showed: statuses by line counts, binary and empty
  // files missing, the root's binary file counting its newline bytes.
  EXPECT_EQ(records[0].files, (std::vector<FileRecord>{{"a.txt", "added", 3, 0},
                                                       {"empty.txt", "added", 0, 0},
                                                       {"guide.md", "added", 10, 0},
                                                       {"img.png", "added", 0, 0}}));
  EXPECT_EQ(
      records[1].files,
      (std::vector<FileRecord>{{"a.txt", "modified", 1, 0}, {"img.png", "modified", 0, 0}, {"run.sh", "added", 1, 0}}));
  EXPECT_EQ(records[2].files,
            (std::vector<FileRecord>{
                {"a.txt", "modified", 0, 2}, {"empty.txt", "deleted", 0, 0}, {"run.sh", "modified", 0, 0}}));
  EXPECT_EQ(records[3].files, (std::vector<FileRecord>{{"data.bin", "added", 0, 0},
                                                       {"docs/guide.md", "modified", 1, 1, "guide.md"},
                                                       {"img.png", "deleted", 0, 0},
                                                       {"new.txt", "added", 0, 0}}));

  RunResult scan = qxtest::RunQuorvix({"scan", repo.dir()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(Printed(scan.out, "Lines Added"), added) << scan.out;
  EXPECT_EQ(Printed(scan.out, "Lines Deleted"), deleted) << scan.out;
  EXPECT_EQ(Printed(scan.out, "Total Files"), static_cast<int64_t>(paths.size())) << scan.out;
}

// A rename with edits, a pure move and a copy-like addition: a rename is one record
// of its new path with the old one beside it; every path counts once in scan's
// total, as many as git lists and as the records carry.
TEST(Records, RenamesCarryTheOldPathAndScanCountsGitsPaths) {
  TempDir tmp;
  GitRepo repo(tmp / "renames");
  std::string ten;
  for (int k = 1; k <= 10; ++k) ten += "line " + std::to_string(k) + " of the guide\n";
  repo.Write("guide.md", ten);
  repo.Write("move.txt", "moved as it is\nsecond line\n");
  repo.Write("base.txt", "copied\ncontent\nhere\n");
  repo.Commit("root", "2024-03-01T10:00:00 +0000");
  repo.Remove("guide.md");
  std::string edited = ten;
  edited.replace(edited.find("line 4"), 6, "LINE 4");
  edited += "an eleventh line\n";
  repo.Write("docs/guide.md", edited);
  repo.Remove("move.txt");
  repo.Write("dir/moved.txt", "moved as it is\nsecond line\n");
  repo.Write("copy.txt", "copied\ncontent\nhere\n");
  repo.Commit("move", "2024-03-02T10:00:00 +0000");
  repo.Write("docs/guide.md", edited + "a twelfth line\n");
  repo.Commit("grow", "2024-03-03T10:00:00 +0000");

  std::vector<CommitRecord> records = PushAndRead(repo.dir());
  ASSERT_EQ(records.size(), 3u);
  std::set<std::string> paths;
  for (const CommitRecord& c : records) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.files, GitFiles(repo, c.hash));
    for (const FileRecord& f : c.files) paths.insert(f.path);
  }
  EXPECT_EQ(records[1].files, (std::vector<FileRecord>{{"copy.txt", "added", 3, 0},
                                                       {"docs/guide.md", "modified", 2, 1, "guide.md"},
                                                       {"dir/moved.txt", "modified", 0, 0, "move.txt"}}));
  EXPECT_EQ(records[2].files, (std::vector<FileRecord>{{"docs/guide.md", "modified", 1, 0}}));

  std::set<std::string> git_paths;
  for (const std::string& line :
       Fields(repo.Git({"log", "-M60%", "--diff-merges=first-parent", "--name-only", "--format="}), '\n')) {
    if (!line.empty()) git_paths.insert(line);
  }
  EXPECT_EQ(paths, git_paths);
  RunResult scan = qxtest::RunQuorvix({"scan", repo.dir()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(Printed(scan.out, "Total Files"), static_cast<int64_t>(git_paths.size())) << scan.out;
}

// A single root commit of ten lines: scan's summary says ten, as push sends.
TEST(Records, ScanCountsTheRootCommitsLines) {
  TempDir tmp;
  GitRepo repo(tmp / "one");
  repo.Write("ten.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
  repo.Commit("only");
  std::vector<CommitRecord> records = PushAndRead(repo.dir());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].lines_added, 10);
  RunResult scan = qxtest::RunQuorvix({"scan", repo.dir()});
  EXPECT_EQ(Printed(scan.out, "Lines Added"), 10) << scan.out;
}

// One commit declares ISO-8859-1 and stores its text so; another, by the same
// person, is UTF-8. Both arrive in UTF-8 as git shows them, and scan counts one
// author.
TEST(Records, DeclaredEncodingIsConvertedToUtf8) {
  TempDir tmp;
  GitRepo repo(tmp / "latin");
  repo.Write("f", "1\n");
  repo.Commit("first", "2024-01-01T12:00:00 +0000", "Jos\u00e9 M\u00fcller <jos\u00e9@example.com>");
  std::string tree = repo.Git({"write-tree"});
  tree.pop_back();
  const std::string latin_name = "Jos\xe9 M\xfcller", latin_email = "jos\xe9@example.com";
  const std::string body = "tree " + tree + "\nparent " + repo.Head() + "\nauthor " + latin_name + " <" + latin_email +
                           "> 1704200000 +0100\ncommitter Ren\xe9"
                           "e <r@example.com> 1704200000 +0100\n"
                           "encoding ISO-8859-1\n\nCaf\xe9 cr\xe8me\n";
  RunResult w =
      qxtest::Run({"git", "hash-object", "-t", "commit", "-w", "--stdin"}, repo.dir(), GitRepo::BaseEnv(), body);
  ASSERT_EQ(w.status, 0) << w.err;
  std::string latin = w.out.substr(0, 40);
  repo.Git({"update-ref", "HEAD", latin});

  std::vector<CommitRecord> records = PushAndRead(repo.dir());
  ASSERT_EQ(records.size(), 2u);
  const CommitRecord& c = records[1];
  ASSERT_EQ(c.hash, latin);
  auto git_says = [&](const std::string& format) { return repo.Git({"log", "-1", "--format=" + format, latin}); };
  EXPECT_EQ(c.author_name, "Jos\u00e9 M\u00fcller");
  EXPECT_EQ(c.author_name + "\n", git_says("%an"));
  EXPECT_EQ(c.author_email + "\n", git_says("%ae"));
  EXPECT_EQ(c.committer_name + "\n", git_says("%cn"));
  EXPECT_EQ(c.message, "Caf\u00e9 cr\u00e8me\n");
  EXPECT_EQ(c.message, git_says("%B").substr(0, c.message.size()));
  EXPECT_EQ(c.author_email, records[0].author_email);

  RunResult scan = qxtest::RunQuorvix({"scan", repo.dir()});
  EXPECT_EQ(Printed(scan.out, "Total Authors"), 1) << scan.out;
}

}  // namespace
