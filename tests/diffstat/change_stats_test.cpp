#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "diffstat/change_stats.h"
#include "diffstat/tree_diff.h"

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

std::string Numbered(int count, const std::string& tag = "line") {
  std::string s;
  for (int k = 1; k <= count; ++k) s += tag + " " + std::to_string(k) + " of the text\n";
  return s;
}

// What git reports for the same two commits, renames as "old => new", binary as -1.
Stats GitNumstat(const Fixture& fx, const std::string& from, const std::string& to) {
  std::string out = fx.repo().Git({"diff", "--numstat", "-z", "-M60%", from, to});
  Stats stats;
  size_t pos = 0;
  auto field = [&](char end) {
    size_t stop = out.find(end, pos);
    std::string s = out.substr(pos, stop - pos);
    pos = stop + 1;
    return s;
  };
  while (pos < out.size()) {
    FileChangeStat s;
    std::string adds = field('\t'), dels = field('\t');
    s.Additions = adds == "-" ? -1 : std::stoll(adds);
    s.Deletions = dels == "-" ? -1 : std::stoll(dels);
    if (out[pos] == '\0') {
      ++pos;
      std::string old_path = field('\0');
      s.Name = old_path + " => " + field('\0');
    } else {
      s.Name = field('\0');
    }
    stats.push_back(s);
  }
  std::sort(stats.begin(), stats.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return stats;
}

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
  edited.replace(edited.find("line 5 of"), 9, "LINE 5 of");
  const std::string code = Numbered(6, "code");
  const std::string past_probe = std::string(8000, 'x') + std::string("\0\n", 2);

  const StatsCase cases[] = {
      {"growing file is all additions", {{"a.txt", {"1\n2\n"}}}, {{"a.txt", {"1\n2\n3\n4\n"}}},
       {{"a.txt", 2, 0}}, true},
      {"shrinking file is all deletions", {{"a.txt", {"1\n2\n3\n4\n"}}}, {{"a.txt", {"1\n4\n"}}},
       {{"a.txt", 0, 2}}, true},
      {"exact rename", {{"old/x.txt", {body}}}, {{"new/x.txt", {body}}}, {{"old/x.txt => new/x.txt", 0, 0}}, true},
      {"lightly edited rename", {{"docs/guide.md", {body}}}, {{"docs/manual.md", {edited}}},
       {{"docs/guide.md => docs/manual.md", 1, 1}}, true},
      {"rewritten move", {{"a.txt", {Numbered(5, "old")}}}, {{"b.txt", {Numbered(3, "new")}}},
       {{"a.txt", 0, 5}, {"b.txt", 3, 0}}, true},
      // git pairs these and reports the mode change; here modes must match.
      {"rename with mode change", {{"run.sh", {code}}}, {{"tools/run.sh", Exec(code)}},
       {{"run.sh", 0, 6}, {"tools/run.sh", 6, 0}}, false},
      // git lists the empty file with 0 and 0.
      {"mode-only changes", {{"run.sh", {code}}, {"empty.sh", {""}}},
       {{"run.sh", Exec(code)}, {"empty.sh", Exec("")}}, {{"run.sh", 0, 0}}, false},
      {"empty files added, removed and moved",
       {{"keep", {"k\n"}}, {"gone.txt", {""}}, {"moved.txt", {""}}},
       {{"keep", {"k\n"}}, {"new.txt", {""}}, {"dir/moved.txt", {""}}, {"dir/other", {""}}},
       {}, false},
      // git lists binary files as "-".
      {"binary on either side",
       {{"bin.dat", {std::string("a\0b", 3)}}, {"text.txt", {"t\n"}}},
       {{"bin.dat", {"text now\n"}}, {"text.txt", {std::string("bin\0\n", 5)}}, {"new.bin", {std::string(2, '\0')}}},
       {}, false},
      {"NUL past the first 8000 bytes is text", {{"keep", {"k\n"}}}, {{"keep", {"k\n"}}, {"big.txt", {past_probe}}},
       {{"big.txt", 1, 0}}, true},
      // git lists submodule changes.
      {"submodules never listed",
       {{"f", {"1\n"}}, {"sub1", Gitlink(std::string(40, '1'))}, {"sub2", Gitlink(std::string(40, '2'))},
        {"gone", Gitlink(std::string(40, '4'))}},
       {{"f", {"2\n"}}, {"sub1", Gitlink(std::string(40, '3'))}, {"moved/sub2", Gitlink(std::string(40, '2'))},
        {"added", Gitlink(std::string(40, '5'))}},
       {{"f", 1, 1}}, false},
      {"symlink target change", {{"link", Link("target-a")}}, {{"link", Link("target-b")}}, {{"link", 1, 1}}, true},
      {"last line without newline", {{"t", {"a\nb"}}}, {{"t", {"a\nb\nc\n"}}}, {{"t", 2, 1}}, true},
      {"line ending becomes CRLF", {{"t", {"a\nb\n"}}}, {{"t", {"a\r\nb\n"}}}, {{"t", 1, 1}}, true},
      {"ordered by old path in byte order",
       {{"a/x", {"1\n"}}, {"a.txt", {"1\n"}}, {"a-b", {"1\n"}}, {"z.txt", {body}}, {"b", {"1\n"}}},
       {{"a/x", {"2\n"}}, {"a.txt", {"2\n"}}, {"a-b", {"2\n"}}, {"a0.txt", {body}}, {"c/new", {"n\n"}}},
       {{"a-b", 1, 1}, {"a.txt", 1, 1}, {"a/x", 1, 1}, {"b", 0, 1}, {"c/new", 1, 0}, {"z.txt => a0.txt", 0, 0}},
       true},
      {"file becomes a directory", {{"a", {body}}, {"k", {"1\n"}}}, {{"a/b", {body}}, {"k", {"1\n"}}},
       {{"a => a/b", 0, 0}}, true},
      // git gives the rename to docs/helper.c (same file name); here the closer path wins.
      {"identical content to several paths", {{"src/util/helper.c", {code}}},
       {{"docs/helper.c", {code}}, {"src/util/other.c", {code}}},
       {{"docs/helper.c", 6, 0}, {"src/util/helper.c => src/util/other.c", 0, 0}}, false},
  };

  Fixture fx;
  for (const StatsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string parent = fx.Commit(c.before);
    std::string child = fx.Commit(c.after, {parent});
    auto stats = firstParentFileStats(fx.store(), fx.ReadCommit(child));
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(*stats, c.want);
    Stats sorted = *stats;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    if (c.git_agrees) {
      EXPECT_EQ(GitNumstat(fx, parent, child), sorted);
    } else {
      EXPECT_NE(GitNumstat(fx, parent, child), sorted) << "git agrees now: mark the case";
    }
  }
}

TEST(FirstParentFileStats, RenamesOfManyEditedFilesMatchGit) {
  Fixture fx;
  FileMap before, after;
  for (int k = 0; k < 40; ++k) {
    std::string text = Numbered(10 + k % 7, "file" + std::to_string(k));
    before["old/f" + std::to_string(k) + ".txt"] = {text};
    // Every third file loses a line and gains two; all move.
    if (k % 3 == 0) text.replace(0, text.find('\n') + 1, "first\nsecond\n");
    after["new/dir/f" + std::to_string(k) + ".txt"] = {text};
  }
  std::string parent = fx.Commit(before);
  std::string child = fx.Commit(after, {parent});
  auto stats = firstParentFileStats(fx.store(), fx.ReadCommit(child));
  ASSERT_TRUE(stats) << stats.error().message();
  ASSERT_EQ(stats->size(), 40u);
  Stats sorted = *stats;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  EXPECT_EQ(GitNumstat(fx, parent, child), sorted);
}

TEST(FirstParentFileStats, MergeUsesTheFirstParentOnly) {
  Fixture fx;
  std::string base = fx.Commit({{"f", {"1\n"}}});
  std::string side = fx.Commit({{"f", {"1\n"}}, {"side.txt", {"s\ns\n"}}}, {base});
  std::string main = fx.Commit({{"f", {"1\n2\n"}}}, {base});
  FileMap merged{{"f", {"1\n2\n"}}, {"side.txt", {"s\ns\n"}}};
  auto m1 = firstParentFileStats(fx.store(), fx.ReadCommit(fx.Commit(merged, {main, side})));
  ASSERT_TRUE(m1);
  EXPECT_EQ(*m1, (Stats{{"side.txt", 2, 0}}));
  auto m2 = firstParentFileStats(fx.store(), fx.ReadCommit(fx.Commit(merged, {side, main})));
  ASSERT_TRUE(m2);
  EXPECT_EQ(*m2, (Stats{{"f", 1, 0}}));
}

TEST(FirstParentFileStats, FailuresAndTheEmptySummary) {
  Fixture fx;
  std::string root = fx.Commit({{"f", {"1\n"}}});
  auto no_parent = firstParentFileStats(fx.store(), fx.ReadCommit(root));
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message(), "commit parent not found");

  // A missing first parent.
  std::string parent = fx.Commit({{"f", {"1\n"}}, {"g", {"x\n"}}});
  std::string child = fx.Commit({{"f", {"1\n2\n"}}}, {parent});
  fx.DeleteObject(parent);
  auto missing = firstParentFileStats(fx.store(), fx.ReadCommit(child));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "object not found");
  EXPECT_EQ(commitChangeSummary(fx.store(), fx.ReadCommit(child)), ChangeSummary{});

  // One unreadable content fails the whole list, not just its file.
  std::string p2 = fx.Commit({{"a", {"1\n"}}, {"b", {"unique old\n"}}});
  std::string c2 = fx.Commit({{"a", {"1\n2\n"}}, {"b", {"unique new\n"}}}, {p2});
  fx.DeleteObject(fx.Blob("unique new\n"));
  auto partial = firstParentFileStats(fx.store(), fx.ReadCommit(c2));
  ASSERT_FALSE(partial);
  EXPECT_EQ(commitChangeSummary(fx.store(), fx.ReadCommit(c2)), ChangeSummary{});

  // The trees must exist even when they are the same.
  std::string tree = fx.Tree({{"only", {"tree\n"}}});
  std::string p3 = fx.Commit(tree);
  std::string c3 = fx.Commit(tree, {p3});
  auto same = firstParentFileStats(fx.store(), fx.ReadCommit(c3));
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());
  fx.DeleteObject(tree);
  EXPECT_FALSE(firstParentFileStats(fx.store(), fx.ReadCommit(c3)));
}

TEST(CommitChangeSummary, CommitWithParent) {
  Fixture fx;
  std::string parent = fx.Commit({{"grow", {"1\n"}}, {"shrink", {"1\n2\n3\n"}}, {"edit", {"a\nb\n"}},
                                  {"old.txt", {Numbered(8)}}});
  std::string child = fx.Commit({{"grow", {"1\n2\n"}}, {"shrink", {"1\n"}}, {"edit", {"a\nc\n"}},
                                 {"new.txt", {Numbered(8)}}},
                                {parent});
  ChangeSummary s = commitChangeSummary(fx.store(), fx.ReadCommit(child));
  std::vector<File> want{{"edit", "", "modified", 1, 1, "", ""},
                         {"grow", "", "added", 1, 0, "", ""},
                         {"old.txt => new.txt", "", "modified", 0, 0, "", ""},
                         {"shrink", "", "deleted", 0, 2, "", ""}};
  EXPECT_EQ(s.Files, want);
  EXPECT_EQ(s.FilesChanged, 4);
  EXPECT_EQ(s.LinesAdded, 2);
  EXPECT_EQ(s.LinesDeleted, 3);
}

TEST(CommitChangeSummary, RootCommitListsEveryFile) {
  Fixture fx;
  std::string root = fx.Commit({{"b.txt", {"1\n2\n"}},
                                {"a/empty", {""}},
                                {"a/bin", {std::string("\0x\ny", 4)}},
                                {"a/sub", Gitlink(std::string(40, '7'))},
                                {"link", Link("target")}});
  ChangeSummary s = commitChangeSummary(fx.store(), fx.ReadCommit(root));
  std::vector<File> want{{"a/bin", "", "added", 2, 0, "", ""},
                         {"a/empty", "", "added", 0, 0, "", ""},
                         {"b.txt", "", "added", 2, 0, "", ""},
                         {"link", "", "added", 1, 0, "", ""}};
  EXPECT_EQ(s.Files, want);
  EXPECT_EQ(s.FilesChanged, 4);
  EXPECT_EQ(s.LinesAdded, 5);
  EXPECT_EQ(s.LinesDeleted, 0);
}

struct Visit {
  std::vector<std::string> paths;
  std::vector<std::string> contents;
  RootFileVisitor Fn() {
    return [this](const std::string& path, std::string_view content) {
      paths.push_back(path);
      contents.emplace_back(content);
    };
  }
};

TEST(ForEachRootFile, StoredOrderAndEarlyEnds) {
  Fixture fx;
  auto x = fx.RawBlob("x\n"), y = fx.RawBlob("y\ny\n");
  auto inner = fx.RawTree({{0100755, "z", y}, {0100644, "a", x}});
  CommitObject commit;
  commit.tree = fx.RawTree({{0100644, "m", x},
                            {040000, "dir", inner},
                            {0160000, "sub", qxstats::MissingId()},
                            {0120000, "link", y},
                            {0100600, "odd", x}});
  Visit v;
  ASSERT_TRUE(forEachRootFile(fx.store(), commit, v.Fn()));
  EXPECT_EQ(v.paths, (std::vector<std::string>{"m", "dir/z", "dir/a", "link", "odd"}));
  EXPECT_EQ(v.contents[1], "y\ny\n");

  // A sub-tree that cannot be read ends the walk without an error.
  commit.tree = fx.RawTree({{0100644, "a", x}, {040000, "b", qxstats::MissingId()}, {0100644, "c", x}});
  Visit silent;
  EXPECT_TRUE(forEachRootFile(fx.store(), commit, silent.Fn()));
  EXPECT_EQ(silent.paths, std::vector<std::string>{"a"});

  // A blob that cannot be read ends it with an error; what came before stays.
  commit.tree = fx.RawTree({{0100644, "a", x}, {0100644, "b", qxstats::MissingId()}, {0100644, "c", x}});
  Visit failed;
  EXPECT_FALSE(forEachRootFile(fx.store(), commit, failed.Fn()));
  EXPECT_EQ(failed.paths, std::vector<std::string>{"a"});
  ChangeSummary s = commitChangeSummary(fx.store(), commit);
  EXPECT_EQ(s.FilesChanged, 1);
  EXPECT_EQ(s.LinesAdded, 1);

  // A root tree that cannot be read visits nothing.
  commit.tree = qxstats::MissingId();
  Visit none;
  EXPECT_FALSE(forEachRootFile(fx.store(), commit, none.Fn()));
  EXPECT_TRUE(none.paths.empty());
  EXPECT_EQ(commitChangeSummary(fx.store(), commit), ChangeSummary{});
}

TEST(ForEachRootFile, NestingLimit) {
  Fixture fx;
  auto leaf = fx.RawBlob("deep\n");
  auto build = [&](int levels) {
    auto tree = fx.RawTree({{0100644, "f", leaf}});
    for (int k = 0; k < levels; ++k) tree = fx.RawTree({{0100644, "before", leaf}, {040000, "d", tree}});
    return tree;
  };
  CommitObject commit;
  commit.tree = build(kMaxTreeDepth);
  Visit ok;
  EXPECT_TRUE(forEachRootFile(fx.store(), commit, ok.Fn()));
  EXPECT_EQ(ok.paths.size(), size_t{kMaxTreeDepth} + 1);
  commit.tree = build(kMaxTreeDepth + 1);
  Visit deep;
  auto r = forEachRootFile(fx.store(), commit, deep.Fn());
  EXPECT_FALSE(r);
  // Every level above the limit was visited before the walk ended.
  EXPECT_EQ(deep.paths.size(), size_t{kMaxTreeDepth} + 1);
}

TEST(CountLines, Table) {
  struct {
    std::string_view content;
    int64_t lines;
  } cases[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\n\n", 2}, {"\n", 1}, {"a\nb", 2}, {"a\r\nb\r\n", 2}};
  for (const auto& c : cases) EXPECT_EQ(countLines(c.content), c.lines) << testing::PrintToString(c.content);
}

TEST(ClassifyFileChange, Table) {
  EXPECT_EQ(classifyFileChange(1, 0), "added");
  EXPECT_EQ(classifyFileChange(7, 0), "added");
  EXPECT_EQ(classifyFileChange(0, 3), "deleted");
  EXPECT_EQ(classifyFileChange(0, 0), "modified");
  EXPECT_EQ(classifyFileChange(2, 5), "modified");
}

}  // namespace
