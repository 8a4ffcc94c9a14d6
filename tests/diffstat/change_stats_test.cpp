/*
 * Checks the per-file change statistics of commits against hand-written records and, where git can
 * report the same commits, against git's own output. The tests that need a repository build
 * commits or raw trees in a Fixture, hand its store to the code under test and compare the records
 * as ordered lists, so the listing order is part of the expectation. For git's side, Named and
 * GitNumstat bring both results into one form, a rename as a single "old => new" name, and both
 * are sorted by name before they meet. Later tests delete objects to check the errors, walk
 * hand-made root trees up to the nesting limit, and run tables over line counting and the naming
 * of a change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "diffstat/change_stats.h"
#include "diffstat/tree_diff.h"
#include "fixture.h"

namespace quorvix::models {
// Readable failures.
void PrintTo(const FileChangeStat& s, std::ostream* os) { *os << s.Name << " +" << s.Additions << " -" << s.Deletions; }
void PrintTo(const File& f, std::ostream* os) {
  *os << f.Path << " " << f.Status << " +" << f.LinesAdded << " -" << f.LinesDeleted;
}
}  // namespace quorvix::models

namespace {

using namespace quorvix::repo;
using namespace quorvix::diffstat;
using quorvix::models::File;
using quorvix::models::FileChangeStat;
using qxstats::Exec;
using qxstats::FileMap;
using qxstats::Fixture;
using qxstats::Gitlink;
using qxstats::Link;
using Stats = std::vector<FileChangeStat>;
using quorvix::ErrorCode;
using quorvix::Result;

// Builds text in which no two lines are equal, so a diff has just one way to match them:
// Numbered(2, "code") is "code 1 of the text\ncode 2 of the text\n". Texts with different tags
// share no line, which makes one a full rewrite of the other.
std::string Numbered(int count, const std::string& tag = "line") {
  std::string s;
  for (int k = 1; k <= count; ++k) s += tag + " " + std::to_string(k) + " of the text\n";
  return s;
}

// The records as statistics, a rename pair named "old => new" as git prints it.
Stats Named(const std::vector<File>& files) {
  Stats out;
  for (const File& f : files) {
    // An empty OldPath marks a record that is not a rename, and its Path stands alone. The
    // incoming order is kept, as the callers check it.
    out.push_back({f.OldPath.empty() ? f.Path : f.OldPath + " => " + f.Path, f.LinesAdded, f.LinesDeleted});
  }
  return out;
}

// Goes through FirstParentFiles rather than FirstParentFileStats because the old path is needed to
// build the rename names. An error is handed on unchanged.
Result<Stats> NamedStats(const Fixture& fx, const std::string& commit) {
  auto files = FirstParentFiles(fx.store(), fx.ReadCommit(commit));
  if (!files) return std::unexpected(files.error());
  return Named(*files);
}

// What git reports for the same two commits, renames as "old => new", binary ("-") as 0.
Stats GitNumstat(const Fixture& fx, const std::string& from, const std::string& to) {
  // With -z the paths come raw and end in NUL, so none is quoted. A plain record is "adds TAB dels
  // TAB path NUL"; a rename leaves the path empty and adds two more fields, "adds TAB dels TAB NUL
  // old NUL new NUL".
  std::string out = fx.repo().Git({"diff", "--numstat", "-z", "-M60%", from, to});
  Stats stats;
  size_t pos = 0;
  // Cuts the text from pos up to the given end character and moves pos past that character. Calls
  // must therefore follow the order of the fields in the record, and the captured pos is shared
  // with the loop below.
  auto field = [&](char end) {
    size_t stop = out.find(end, pos);
    std::string s = out.substr(pos, stop - pos);
    pos = stop + 1;
    return s;
  };
  while (pos < out.size()) {
    FileChangeStat s;
    std::string adds = field('\t'), dels = field('\t');
    // git writes "-" for both counts of a binary file, which std::stoll would throw on.
    s.Additions = adds == "-" ? 0 : std::stoll(adds);
    s.Deletions = dels == "-" ? 0 : std::stoll(dels);
    // A NUL straight after the second tab is the empty path of a rename. It is skipped first, then
    // the old and the new path are read in two statements, because the order of two calls within
    // one expression is not fixed here.
    if (out[pos] == '\0') {
      ++pos;
      std::string old_path = field('\0');
      s.Name = old_path + " => " + field('\0');
    } else {
      s.Name = field('\0');
    }
    stats.push_back(s);
  }
  // git's order and the order under test differ for renames, so the list is sorted by the combined
  // name; the callers sort a copy of their own list by the same key before comparing.
  std::sort(stats.begin(), stats.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return stats;
}

// One pair of trees and the records expected for the step from before to after. The order of want
// counts: a rename stands where its old path sorts. Where git_agrees is false the test demands
// that git's answer differs, so the flag cannot be set to false merely to be lenient.
struct StatsCase {
  const char* name;
  FileMap before;
  FileMap after;
  Stats want;
  bool git_agrees;  // git diff --numstat -M60% gives the same records
};

TEST(FirstParentFileStats, Cases) {
  const std::string body = Numbered(20);
  std::string edited = body;
  // Both strings are nine characters long, so exactly one line of the twenty changes and the
  // rename is expected to count 1 added and 1 deleted.
  edited.replace(edited.find("line 5 of"), 9, "LINE 5 of");
  const std::string code = Numbered(6, "code");
  // The NUL sits at offset 8000, the first byte after the 8000 that are probed, and the content is
  // one line of text. The "edge.dat" case has 7999 characters before its NUL, which puts it at
  // offset 7999, the last probed byte. The explicit length is needed because a string built from
  // the bare literal would stop at the NUL.
  const std::string past_probe = std::string(8000, 'x') + std::string("\0\n", 2);

  // Contents that hold a NUL are given with their length for the same reason as past_probe. Cases
  // without a "keep" or similar file change the whole tree; the extra file gives the others an
  // unchanged neighbour that must not show up in the records.
  const StatsCase cases[] = {
      {"growing file is all additions",
       {{"a.txt", {"1\n2\n"}}},
       {{"a.txt", {"1\n2\n3\n4\n"}}},
       {{"a.txt", 2, 0}},
       true},
      {"shrinking file is all deletions",
       {{"a.txt", {"1\n2\n3\n4\n"}}},
       {{"a.txt", {"1\n4\n"}}},
       {{"a.txt", 0, 2}},
       true},
      {"exact rename", {{"old/x.txt", {body}}}, {{"new/x.txt", {body}}}, {{"old/x.txt => new/x.txt", 0, 0}}, true},
      {"lightly edited rename",
       {{"docs/guide.md", {body}}},
       {{"docs/manual.md", {edited}}},
       {{"docs/guide.md => docs/manual.md", 1, 1}},
       true},
      {"rewritten move",
       {{"a.txt", {Numbered(5, "old")}}},
       {{"b.txt", {Numbered(3, "new")}}},
       {{"a.txt", 0, 5}, {"b.txt", 3, 0}},
       true},
      // git pairs these and reports the mode change; here modes must match.
      {"rename with mode change",
       {{"run.sh", {code}}},
       {{"tools/run.sh", Exec(code)}},
       {{"run.sh", 0, 6}, {"tools/run.sh", 6, 0}},
       false},
      {"mode-only changes",
       {{"run.sh", {code}}, {"empty.sh", {""}}},
       {{"run.sh", Exec(code)}, {"empty.sh", Exec("")}},
       {{"empty.sh", 0, 0}, {"run.sh", 0, 0}},
       true},
      {"empty file removed",
       {{"keep", {"k\n"}}, {"gone.txt", {""}}},
       {{"keep", {"k\n"}}, {"new.txt", {"n\n"}}},
       {{"gone.txt", 0, 0}, {"new.txt", 1, 0}},
       true},
      {"empty file added", {{"keep", {"k\n"}}}, {{"keep", {"k\n"}}, {"dir/new", {""}}}, {{"dir/new", 0, 0}}, true},
      // git pairs gone.txt with dir/other rather than new.txt.
      {"empty files moved",
       {{"keep", {"k\n"}}, {"gone.txt", {""}}, {"moved.txt", {""}}},
       {{"keep", {"k\n"}}, {"new.txt", {""}}, {"dir/moved.txt", {""}}, {"dir/other", {""}}},
       {{"dir/other", 0, 0}, {"gone.txt => new.txt", 0, 0}, {"moved.txt => dir/moved.txt", 0, 0}},
       false},
      {"binary on either side counts no lines",
       {{"bin.dat", {std::string("a\0b", 3)}}, {"text.txt", {"t\n"}}, {"old.bin", {std::string("\0\n\n", 3)}}},
       {{"bin.dat", {"text now\n"}}, {"text.txt", {std::string("bin\0\n", 5)}}, {"new.bin", {std::string(2, '\0')}}},
       {{"bin.dat", 0, 0}, {"new.bin", 0, 0}, {"old.bin", 0, 0}, {"text.txt", 0, 0}},
       true},
      {"NUL at the last probed byte is binary",
       {{"keep", {"k\n"}}},
       {{"keep", {"k\n"}}, {"edge.dat", {std::string(7999, 'x') + std::string("\0\n", 2)}}},
       {{"edge.dat", 0, 0}},
       true},
      {"NUL past the first 8000 bytes is text",
       {{"keep", {"k\n"}}},
       {{"keep", {"k\n"}}, {"big.txt", {past_probe}}},
       {{"big.txt", 1, 0}},
       true},
      // git lists submodule changes.
      {"submodules never listed",
       {{"f", {"1\n"}},
        {"sub1", Gitlink(std::string(40, '1'))},
        {"sub2", Gitlink(std::string(40, '2'))},
        {"gone", Gitlink(std::string(40, '4'))}},
       {{"f", {"2\n"}},
        {"sub1", Gitlink(std::string(40, '3'))},
        {"moved/sub2", Gitlink(std::string(40, '2'))},
        {"added", Gitlink(std::string(40, '5'))}},
       {{"f", 1, 1}},
       false},
      // git counts the submodule's side as one line.
      {"file and submodule trade places",
       {{"f", {"1\n2\n"}}, {"s", Gitlink(std::string(40, '1'))}},
       {{"f", Gitlink(std::string(40, '2'))}, {"s", {"x\n"}}},
       {{"f", 0, 2}, {"s", 1, 0}},
       false},
      {"file becomes a symlink", {{"f", {"1\n2\n"}}}, {{"f", Link("1")}}, {{"f", 1, 2}}, true},
      {"symlink target change", {{"link", Link("target-a")}}, {{"link", Link("target-b")}}, {{"link", 1, 1}}, true},
      {"last line without newline", {{"t", {"a\nb"}}}, {{"t", {"a\nb\nc\n"}}}, {{"t", 2, 1}}, true},
      {"line ending becomes CRLF", {{"t", {"a\nb\n"}}}, {{"t", {"a\r\nb\n"}}}, {{"t", 1, 1}}, true},
      {"ordered by old path in byte order",
       {{"a/x", {"1\n"}}, {"a.txt", {"1\n"}}, {"a-b", {"1\n"}}, {"z.txt", {body}}, {"b", {"1\n"}}},
       {{"a/x", {"2\n"}}, {"a.txt", {"2\n"}}, {"a-b", {"2\n"}}, {"a0.txt", {body}}, {"c/new", {"n\n"}}},
       {{"a-b", 1, 1}, {"a.txt", 1, 1}, {"a/x", 1, 1}, {"b", 0, 1}, {"c/new", 1, 0}, {"z.txt => a0.txt", 0, 0}},
       true},
      {"file becomes a directory",
       {{"a", {body}}, {"k", {"1\n"}}},
       {{"a/b", {body}}, {"k", {"1\n"}}},
       {{"a => a/b", 0, 0}},
       true},
      // git gives the rename to docs/helper.c (same file name); here the closer path wins.
      {"identical content to several paths",
       {{"src/util/helper.c", {code}}},
       {{"docs/helper.c", {code}}, {"src/util/other.c", {code}}},
       {{"docs/helper.c", 6, 0}, {"src/util/helper.c => src/util/other.c", 0, 0}},
       false},
  };

  // One repository serves all the cases. That is fine because each case makes its own parent and
  // child commit and only those two are compared; objects left by earlier cases are not reachable
  // from them.
  Fixture fx;
  for (const StatsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string parent = fx.Commit(c.before);
    std::string child = fx.Commit(c.after, {parent});
    auto stats = NamedStats(fx, child);
    ASSERT_TRUE(stats) << stats.error().message();
    // Compared before sorting, so this line also checks the order by old path: in the byte-order
    // case "z.txt => a0.txt" comes last although its new path would sort near the front.
    EXPECT_EQ(*stats, c.want);
    Stats sorted = *stats;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    if (c.git_agrees) {
      EXPECT_EQ(GitNumstat(fx, parent, child), sorted);
    } else {
      // Fails as soon as git gives the same records, so a case marked as a difference cannot go
      // stale unnoticed.
      EXPECT_NE(GitNumstat(fx, parent, child), sorted) << "git agrees now: mark the case";
    }
  }
}

TEST(FirstParentFileStats, RenamesOfManyEditedFilesMatchGit) {
  Fixture fx;
  FileMap before, after;
  for (int k = 0; k < 40; ++k) {
    // Between 10 and 16 lines, tagged with the file's number, so no line occurs in two files and
    // each old file has one clear partner. Files with k divisible by 3 then lose their first line
    // for two new ones and should count 2 added and 1 deleted.
    std::string text = Numbered(10 + k % 7, "file" + std::to_string(k));
    before["old/f" + std::to_string(k) + ".txt"] = {text};
    // Every third file loses a line and gains two; all move.
    if (k % 3 == 0) text.replace(0, text.find('\n') + 1, "first\nsecond\n");
    after["new/dir/f" + std::to_string(k) + ".txt"] = {text};
  }
  std::string parent = fx.Commit(before);
  std::string child = fx.Commit(after, {parent});
  auto stats = NamedStats(fx, child);
  ASSERT_TRUE(stats) << stats.error().message();
  // No path exists on both sides, so 40 records for 40 old and 40 new paths mean that every file
  // was paired; a file left unpaired would take two records, one for each side.
  ASSERT_EQ(stats->size(), 40u);
  Stats sorted = *stats;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  EXPECT_EQ(GitNumstat(fx, parent, child), sorted);
}

// Both merges have the same tree and the same two parents, only in swapped order. Against main the
// merge brings in side.txt with its two lines; against side it brings the second line of f. A
// result that mixed in the other parent would list something else.
TEST(FirstParentFileStats, MergeUsesTheFirstParentOnly) {
  Fixture fx;
  std::string base = fx.Commit({{"f", {"1\n"}}});
  std::string side = fx.Commit({{"f", {"1\n"}}, {"side.txt", {"s\ns\n"}}}, {base});
  std::string main = fx.Commit({{"f", {"1\n2\n"}}}, {base});
  FileMap merged{{"f", {"1\n2\n"}}, {"side.txt", {"s\ns\n"}}};
  auto m1 = FirstParentFileStats(fx.store(), fx.ReadCommit(fx.Commit(merged, {main, side})));
  ASSERT_TRUE(m1);
  EXPECT_EQ(*m1, (Stats{{"side.txt", 2, 0}}));
  auto m2 = FirstParentFileStats(fx.store(), fx.ReadCommit(fx.Commit(merged, {side, main})));
  ASSERT_TRUE(m2);
  EXPECT_EQ(*m2, (Stats{{"f", 1, 0}}));
}

// Every object that cannot be read fails the whole list, never just its file, and
// the error names the object and keeps the reader's code.
TEST(FirstParentFileStats, Failures) {
  Fixture fx;
  // A commit without a parent is an error for FirstParentFileStats, not a list of added files;
  // root commits go through RootFileStats instead.
  std::string root = fx.Commit({{"f", {"1\n"}}});
  auto no_parent = FirstParentFileStats(fx.store(), fx.ReadCommit(root));
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message(), "commit parent not found");

  // Runs both entry points on the commit and expects the same error from each. Call it after the
  // object is deleted; the commit itself must still be there, because ReadCommit needs it.
  auto expect_unreadable = [&](const std::string& commit, const std::string& object) {
    auto stats = FirstParentFileStats(fx.store(), fx.ReadCommit(commit));
    auto summary = CommitChangeSummary(fx.store(), fx.ReadCommit(commit));
    ASSERT_FALSE(stats);
    ASSERT_FALSE(summary);
    for (const quorvix::Error& error : {stats.error(), summary.error()}) {
      EXPECT_EQ(error.message(), "cannot read object " + object + ": object not found");
      EXPECT_TRUE(error.Has(ErrorCode::NotFound));
    }
  };
  {
    SCOPED_TRACE("a missing first parent");
    std::string parent = fx.Commit({{"f", {"1\n"}}, {"g", {"x\n"}}});
    std::string child = fx.Commit({{"f", {"1\n2\n"}}}, {parent});
    fx.DeleteObject(parent);
    expect_unreadable(child, parent);
  }
  {
    SCOPED_TRACE("one content of two");
    std::string p2 = fx.Commit({{"a", {"1\n"}}, {"b", {"unique old\n"}}});
    std::string c2 = fx.Commit({{"a", {"1\n2\n"}}, {"b", {"unique new\n"}}}, {p2});
    // Objects are named by their content, so writing the same bytes again gives the id of the blob
    // that the commit already refers to. Deleting it takes the content away from the commit, and
    // the readable change to "a" must not be returned on its own.
    const std::string blob = fx.Blob("unique new\n");
    fx.DeleteObject(blob);
    expect_unreadable(c2, blob);
  }
  {
    SCOPED_TRACE("a content that rename detection reads");
    std::string p = fx.Commit({{"keep", {"k\n"}}, {"old.txt", {Numbered(9, "moving")}}});
    std::string c = fx.Commit({{"keep", {"k\n"}}, {"new.txt", {Numbered(10, "moving")}}}, {p});
    // The old side of a likely rename: nine of the ten new lines are the same, but the ids differ,
    // so the two contents have to be read to be compared.
    const std::string blob = fx.Blob(Numbered(9, "moving"));
    fx.DeleteObject(blob);
    expect_unreadable(c, blob);
  }
  {
    SCOPED_TRACE("a sub-tree");
    std::string p = fx.Commit({{"dir/a", {"a\n"}}});
    std::string c = fx.Commit({{"dir/a", {"a\nb\n"}}}, {p});
    // rev-parse ends its output with a newline; the first 40 characters are the id alone.
    std::string sub = fx.repo().Git({"rev-parse", c + ":dir"}).substr(0, 40);
    fx.DeleteObject(sub);
    expect_unreadable(c, sub);
  }
  {
    // The first call shows that equal trees give an empty list. With the tree deleted the same
    // commit must fail, so equal ids alone may not be taken as the answer without reading the
    // tree.
    SCOPED_TRACE("the trees must exist even when they are the same");
    std::string tree = fx.Tree({{"only", {"tree\n"}}});
    std::string p3 = fx.Commit(tree);
    std::string c3 = fx.Commit(tree, {p3});
    auto same = FirstParentFileStats(fx.store(), fx.ReadCommit(c3));
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->empty());
    fx.DeleteObject(tree);
    expect_unreadable(c3, tree);
  }
}

TEST(CommitChangeSummary, CommitWithParent) {
  Fixture fx;
  // Four files before and four after, with old.txt and new.txt holding the same text, so the
  // rename makes them one record and FilesChanged is 4 rather than 5.
  std::string parent =
      fx.Commit({{"grow", {"1\n"}}, {"shrink", {"1\n2\n3\n"}}, {"edit", {"a\nb\n"}}, {"old.txt", {Numbered(8)}}});
  std::string child = fx.Commit(
      {{"grow", {"1\n2\n"}}, {"shrink", {"1\n"}}, {"edit", {"a\nc\n"}}, {"new.txt", {Numbered(8)}}}, {parent});
  ChangeSummary s = *CommitChangeSummary(fx.store(), fx.ReadCommit(child));
  // Files that only gain or only lose lines are still modified; a rename is its new
  // path with the old one beside it, in the old path's place.
  std::vector<File> want{{"edit", "", "modified", 1, 1, "", ""},
                         {"grow", "", "modified", 1, 0, "", ""},
                         {"new.txt", "old.txt", "modified", 0, 0, "", ""},
                         {"shrink", "", "modified", 0, 2, "", ""}};
  EXPECT_EQ(s.Files, want);
  EXPECT_EQ(s.FilesChanged, 4);
  // The totals are the sums over the records: 1 + 1 + 0 + 0 added for edit, grow, new.txt and
  // shrink, and 1 + 0 + 0 + 2 deleted.
  EXPECT_EQ(s.LinesAdded, 2);
  EXPECT_EQ(s.LinesDeleted, 3);
}

TEST(CommitChangeSummary, RootCommitListsEveryFile) {
  Fixture fx;
  // Covers each kind of entry at once: text, empty, binary, submodule and symlink. The symlink's
  // content is its target, "target" without a newline, which still counts as one line, so the
  // total is 2 + 1 = 3. The submodule gets no record.
  std::string root = fx.Commit({{"b.txt", {"1\n2\n"}},
                                {"a/empty", {""}},
                                {"a/bin", {std::string("\0x\ny", 4)}},
                                {"a/sub", Gitlink(std::string(40, '7'))},
                                {"link", Link("target")}});
  ChangeSummary s = *CommitChangeSummary(fx.store(), fx.ReadCommit(root));
  // A binary file counts no lines, as in a commit with a parent.
  std::vector<File> want{{"a/bin", "", "added", 0, 0, "", ""},
                         {"a/empty", "", "added", 0, 0, "", ""},
                         {"b.txt", "", "added", 2, 0, "", ""},
                         {"link", "", "added", 1, 0, "", ""}};
  EXPECT_EQ(s.Files, want);
  EXPECT_EQ(s.FilesChanged, 4);
  EXPECT_EQ(s.LinesAdded, 3);
  EXPECT_EQ(s.LinesDeleted, 0);
  // The statistics that scan sums are the same records.
  EXPECT_EQ(*RootFileStats(fx.store(), fx.ReadCommit(root)),
            (Stats{{"a/bin", 0, 0}, {"a/empty", 0, 0}, {"b.txt", 2, 0}, {"link", 1, 0}}));
  // git's numstat of the root commit says the same, but for the submodule.
  std::string numstat = fx.repo().Git({"diff-tree", "-r", "--root", "--no-commit-id", "--numstat", root});
  EXPECT_EQ(numstat, "-\t-\ta/bin\n0\t0\ta/empty\n1\t0\ta/sub\n2\t0\tb.txt\n1\t0\tlink\n");
}

// The status of each file against git's own (A added, D deleted, anything else
// modified), for every kind of change in one commit.
TEST(FirstParentFiles, StatusIsTheKindOfChange) {
  Fixture fx;
  const std::string moved = Numbered(12, "moved"), edited = Numbered(12, "edited");
  std::string edited_after = edited;
  edited_after.replace(edited_after.find("edited 3 of"), 8, "EDITED 3 of");
  std::string parent = fx.Commit({{"grow", {"1\n"}},
                                  {"shrink", {"1\n2\n3\n"}},
                                  {"gone", {"g\ng\n"}},
                                  {"gone.bin", {std::string("\0\0", 2)}},
                                  {"moved.txt", {moved}},
                                  {"edited.txt", {edited}},
                                  {"mode", {"m\n"}},
                                  {"tolink", {"t\n"}},
                                  {"tosub", {"s\ns\n"}}});
  std::string child = fx.Commit({{"grow", {"1\n2\n"}},
                                 {"shrink", {"1\n"}},
                                 {"new", {"n\n"}},
                                 {"new.bin", {std::string("\0x", 2)}},
                                 {"new.empty", {""}},
                                 {"dir/moved.txt", {moved}},
                                 {"renamed.txt", {edited_after}},
                                 {"mode", Exec("m\n")},
                                 {"tolink", Link("t")},
                                 {"tosub", Gitlink(std::string(40, '3'))}},
                                {parent});
  auto files = FirstParentFiles(fx.store(), fx.ReadCommit(child));
  ASSERT_TRUE(files) << files.error().message();
  // In order of the old path, or of the new one for an added file. That is why renamed.txt comes
  // first, sorted as edited.txt, and dir/moved.txt stands between mode and new, sorted as
  // moved.txt.
  std::vector<File> want{
      {"renamed.txt", "edited.txt", "modified", 1, 1, "", ""},
      {"gone", "", "deleted", 0, 2, "", ""},
      {"gone.bin", "", "deleted", 0, 0, "", ""},
      {"grow", "", "modified", 1, 0, "", ""},
      {"mode", "", "modified", 0, 0, "", ""},
      {"dir/moved.txt", "moved.txt", "modified", 0, 0, "", ""},
      {"new", "", "added", 1, 0, "", ""},
      {"new.bin", "", "added", 0, 0, "", ""},
      {"new.empty", "", "added", 0, 0, "", ""},
      {"shrink", "", "modified", 0, 2, "", ""},
      {"tolink", "", "modified", 1, 1, "", ""},
      // git calls this a type change; the file is gone, the submodule not listed.
      {"tosub", "", "deleted", 0, 2, "", ""},
  };
  EXPECT_EQ(*files, want);

  // With -z each record is a status code and a path, both ended by NUL; a rename has two paths,
  // the old one first.
  std::string out = fx.repo().Git({"diff", "--name-status", "-z", "-M60%", parent, child});
  std::map<std::string, std::string> git_status;
  for (size_t pos = 0; pos < out.size();) {
    auto field = [&] {
      size_t stop = out.find('\0', pos);
      std::string f = out.substr(pos, stop - pos);
      pos = stop + 1;
      return f;
    };
    // The code of a rename carries its similarity, as in R100, so only its first letter is tested.
    // A and D come without a number and are compared whole.
    std::string code = field();
    std::string path = field();
    if (code[0] == 'R') path += " => " + field();
    git_status[path] = code == "A" ? "added" : code == "D" ? "deleted" : "modified";
  }
  // git's type change was mapped to "modified" above; this entry is set to the status expected
  // here, so that the rest of the two maps can be compared directly.
  git_status["tosub"] = "deleted";
  // The maps use the same "old => new" keys, so this checks the pairing of renames along with the
  // status. Order plays no part here; the comparison with want has covered it.
  std::map<std::string, std::string> ours;
  for (const File& f : *files) ours[f.OldPath.empty() ? f.Path : f.OldPath + " => " + f.Path] = f.Status;
  EXPECT_EQ(ours, git_status);
}

// Records what a walk visits, in order, with paths[i] belonging to contents[i]. The visitor from
// Fn holds a pointer to this object, so the Visit must stay in place and outlive the walk. The
// content is copied into a string, so it can be checked after the walk is over.
struct Visit {
  std::vector<std::string> paths;
  std::vector<std::string> contents;
  RootFileVisitor Fn() {
    return [this](const std::string& path, const quorvix::repo::RawObject& file) {
      paths.push_back(path);
      contents.emplace_back(file.data());
    };
  }
};

TEST(ForEachRootFile, StoredOrderAndEarlyEnds) {
  Fixture fx;
  auto x = fx.RawBlob("x\n"), y = fx.RawBlob("y\ny\n");
  // The entries are deliberately out of git's sorted order, "z" before "a", so that a walk that
  // sorted them would be noticed.
  auto inner = fx.RawTree({{0100755, "z", y}, {0100644, "a", x}});
  CommitObject commit;
  // The submodule's id names no object in the store, yet the walk below must succeed: the entry
  // has to be passed over without being read. The entry with mode 0100600, which git itself does
  // not write, must still be visited as a file.
  commit.tree = fx.RawTree({{0100644, "m", x},
                            {040000, "dir", inner},
                            {0160000, "sub", qxstats::MissingId()},
                            {0120000, "link", y},
                            {0100600, "odd", x}});
  Visit v;
  ASSERT_TRUE(ForEachRootFile(fx.store(), commit, v.Fn()));
  EXPECT_EQ(v.paths, (std::vector<std::string>{"m", "dir/z", "dir/a", "link", "odd"}));
  EXPECT_EQ(v.contents[1], "y\ny\n");

  // A sub-tree or a blob that cannot be read ends the walk with its error; what came
  // before stays visited. The summary has the error, not the files visited.
  for (const auto& [kind, missing] : std::vector<std::pair<uint32_t, std::string>>{{040000, "b"}, {0100644, "b"}}) {
    SCOPED_TRACE(std::to_string(kind));
    // The unreadable entry stands between two good ones. "a" must have been visited and "c" not,
    // which shows that the walk stops at the error instead of skipping the entry.
    commit.tree = fx.RawTree({{0100644, "a", x}, {kind, missing, qxstats::MissingId()}, {0100644, "c", x}});
    Visit failed;
    auto walked = ForEachRootFile(fx.store(), commit, failed.Fn());
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().message(), "cannot read object " + qxstats::MissingId().Hex() + ": object not found");
    EXPECT_EQ(failed.paths, std::vector<std::string>{"a"});
    auto s = CommitChangeSummary(fx.store(), commit);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Has(ErrorCode::NotFound));
    EXPECT_FALSE(RootFileStats(fx.store(), commit));
  }

  // A root tree that cannot be read visits nothing.
  commit.tree = qxstats::MissingId();
  Visit none;
  EXPECT_FALSE(ForEachRootFile(fx.store(), commit, none.Fn()));
  EXPECT_TRUE(none.paths.empty());
  EXPECT_FALSE(CommitChangeSummary(fx.store(), commit));
}

TEST(ForEachRootFile, NestingLimit) {
  Fixture fx;
  auto leaf = fx.RawBlob("deep\n");
  // Wraps a tree holding "f" in the given number of further trees, each with a file "before" ahead
  // of the sub-tree "d". build(2) thus holds before, d/before and d/d/f: levels + 1 files, one for
  // each tree.
  auto build = [&](int levels) {
    auto tree = fx.RawTree({{0100644, "f", leaf}});
    for (int k = 0; k < levels; ++k) tree = fx.RawTree({{0100644, "before", leaf}, {040000, "d", tree}});
    return tree;
  };
  CommitObject commit;
  commit.tree = build(kMaxTreeDepth);
  Visit ok;
  EXPECT_TRUE(ForEachRootFile(fx.store(), commit, ok.Fn()));
  EXPECT_EQ(ok.paths.size(), size_t{kMaxTreeDepth} + 1);
  // One level more gives kMaxTreeDepth + 2 trees. The innermost is the one refused, so its "f" is
  // not visited, while the "before" files of the other kMaxTreeDepth + 1 trees are, since they
  // come ahead of "d".
  commit.tree = build(kMaxTreeDepth + 1);
  Visit deep;
  auto r = ForEachRootFile(fx.store(), commit, deep.Fn());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Has(ErrorCode::Unsupported));
  EXPECT_EQ(r.error().message(), "trees nested more than 1024 levels deep");
  // Every level above the limit was visited before the walk ended.
  EXPECT_EQ(deep.paths.size(), size_t{kMaxTreeDepth} + 1);
}

// A line ends at a newline, and text after the last newline counts as one more: "a\nb" is 1 + 1 =
// 2, while "a\n" stays 1. A carriage return adds nothing of its own.
TEST(CountLines, Table) {
  struct {
    std::string_view content;
    int64_t lines;
  } cases[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\n\n", 2}, {"\n", 1}, {"a\nb", 2}, {"a\r\nb\r\n", 2}};
  for (const auto& c : cases) EXPECT_EQ(CountLines(c.content), c.lines) << testing::PrintToString(c.content);
}

TEST(ClassifyFileChange, Table) {
  // The ids name no stored objects, which is enough because the status follows from the entries
  // alone. A submodule counts as no file: with one on the old side the file is "added", with one
  // on the new side it is "deleted". A symlink does count as a file, so the pair of f and g is
  // "modified".
  const ChangeEntry file{"f", kModeRegular, qxstats::MissingId(1)}, exe{"f", kModeExecutable, qxstats::MissingId(2)};
  const ChangeEntry link{"g", kModeSymlink, qxstats::MissingId(3)}, sub{"f", kModeSubmodule, qxstats::MissingId(4)};
  struct {
    Change change;
    const char* status;
  } cases[] = {
      {{std::nullopt, file}, "added"}, {{file, std::nullopt}, "deleted"},
      {{file, exe}, "modified"},       {{file, link}, "modified"},  // a rename pair
      {{sub, file}, "added"},          {{file, sub}, "deleted"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyFileChange(c.change), c.status);
}

}  // namespace
