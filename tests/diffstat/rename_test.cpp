#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "diffstat/rename.h"
#include "fixture.h"

namespace {

using namespace quorvix::repo;
using namespace quorvix::diffstat;
using qxstats::Fixture;

TEST(PathLikeness, ComponentsAndNameTails) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"a.txt", "a.txt", 100},
      {"a.txt", "b.txt", 90},          // no directories: 50, name tail ".txt" 4 of 5: 40
      {"x/a.txt", "y/a.txt", 50},      // directories share nothing
      {"src/a/f.c", "src/b/f.c", 62},  // 25 * 1/2 + 0 + 50
      {"a/b/c/f", "x/b/c/f", 66},      // 0 + 25 * 2/3 + 50
      {"a/b/f", "a/b/c/f", 66},        // 25 * 2/3 + 0 + 50
      {"f", "d/f", 50},                // one side has no directory
      {"x/a.sh", "y/b.md", 0},
      {"lib/util.c", "lib/util.h", 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathLikeness(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(PathLikeness(c.b, c.a), c.want) << c.b << " vs " << c.a;
  }
}

std::string Lines(int from, int to, const std::string& tag = "line") {
  std::string s;
  for (int k = from; k < to; ++k) s += tag + std::to_string(k % 10) + "....\n";  // 10 bytes each
  return s;
}

TEST(ContentSimilarity, CommonBytesOverTheLargerSize) {
  auto sim = [](const std::string& a, const std::string& b) {
    return ContentSimilarity(ChunkProfile::Of(a), ChunkProfile::Of(b));
  };
  const std::string ten = Lines(0, 10);
  EXPECT_EQ(sim(ten, ten), 10000);
  EXPECT_EQ(sim(ten, Lines(0, 6) + Lines(0, 4, "edit")), 6000);
  EXPECT_EQ(sim(ten, Lines(0, 5)), 5000);
  EXPECT_EQ(sim("", ""), 10000);
  EXPECT_EQ(sim("", "x\n"), 0);
  // Repeated lines count as often as both sides hold them.
  EXPECT_EQ(sim("a\na\na\na\n", "a\na\n"), 5000);
  // Text: CR before LF does not count; binary: it does.
  EXPECT_EQ(sim("one\ntwo\n", "one\r\ntwo\r\n"), 10000);
  EXPECT_EQ(ChunkProfile::Of("one\r\ntwo\r\n").size(), 8u);
  EXPECT_EQ(ChunkProfile::Of(std::string("\0one\r\n", 6)).size(), 6u);
  EXPECT_LT(sim(std::string("\0one\ntwo\n", 9), std::string("\0one\r\ntwo\r\n", 11)), 10000);
  // A long line is cut into 64-byte pieces.
  std::string a64(64, 'a');
  EXPECT_EQ(sim(a64 + std::string(64, 'b') + "\n", a64 + std::string(64, 'c') + "\n"), 65 * 10000 / 129);
}

TEST(RenameScore, WeighsContentAndPath) {
  EXPECT_EQ(RenameScore(10000, 100), 1000000);
  EXPECT_GE(RenameScore(6000, 61), kRenameThreshold);
  EXPECT_LT(RenameScore(6000, 59), kRenameThreshold);
  EXPECT_LT(RenameScore(5959, 100), kRenameThreshold);
  EXPECT_GE(RenameScore(5960, 100), kRenameThreshold);
}

class PairRenamesTest : public testing::Test {
 protected:
  Change Del(const std::string& path, const std::string& content, uint32_t mode = 0100644) {
    return Change{ChangeEntry{path, mode, fx_.RawBlob(content)}, std::nullopt};
  }
  Change Ins(const std::string& path, const std::string& content, uint32_t mode = 0100644) {
    return Change{std::nullopt, ChangeEntry{path, mode, fx_.RawBlob(content)}};
  }
  // "-old", "+new", "old>new" (pairs) and "Mpath" in list order.
  std::vector<std::string> Pair(std::vector<Change> changes) {
    auto r = PairRenames(fx_.store(), std::move(changes));
    EXPECT_TRUE(r) << r.error().message();
    std::vector<std::string> out;
    if (!r) return out;
    for (const Change& c : *r) {
      if (c.IsDeletion())
        out.push_back("-" + c.from->path);
      else if (c.IsInsertion())
        out.push_back("+" + c.to->path);
      else if (c.from->path == c.to->path)
        out.push_back("M" + c.from->path);
      else
        out.push_back(c.from->path + ">" + c.to->path);
    }
    return out;
  }
  using V = std::vector<std::string>;
  Fixture fx_;
};

TEST_F(PairRenamesTest, IdenticalContentOneToOne) {
  const std::string c = Lines(0, 3);
  EXPECT_EQ(Pair({Del("a", c), Ins("b", c)}), (V{"a>b"}));
  // Modes must match; 0100664 is the same as 0100644.
  EXPECT_EQ(Pair({Del("a", c, 0100664), Ins("b", c)}), (V{"a>b"}));
  EXPECT_EQ(Pair({Del("a.sh", c), Ins("b.sh", c, 0100755)}), (V{"-a.sh", "+b.sh"}));
  // The pair takes the deletion's place; a modification passes through.
  Change mod{ChangeEntry{"m", 0100644, fx_.RawBlob("1\n")}, ChangeEntry{"m", 0100644, fx_.RawBlob("2\n")}};
  EXPECT_EQ(Pair({Ins("z/new", c), mod, Del("a/old", c)}), (V{"M"
                                                              "m",
                                                              "a/old>z/new"}));
  // Nothing to pair without both kinds.
  EXPECT_EQ(Pair({Del("a", c), Del("b", c)}), (V{"-a", "-b"}));
}

TEST_F(PairRenamesTest, IdenticalContentOneToManyByPathLikeness) {
  const std::string c = Lines(0, 3);
  // src/util/other.c (75) is more like the deleted path than docs/helper.c (50).
  EXPECT_EQ(Pair({Ins("docs/helper.c", c), Del("src/util/helper.c", c), Ins("src/util/other.c", c)}),
            (V{"+docs/helper.c", "src/util/helper.c>src/util/other.c"}));
  // Several deletions for one insertion: the same rule from the other side.
  EXPECT_EQ(Pair({Del("docs/helper.c", c), Del("src/util/helper.c", c), Ins("src/util/other.c", c)}),
            (V{"-docs/helper.c", "src/util/helper.c>src/util/other.c"}));
  // A tie goes to the first in order.
  EXPECT_EQ(Pair({Del("x/f", c), Ins("y/f", c), Ins("z/f", c)}), (V{"x/f>y/f", "+z/f"}));
  // The most alike entry has another mode: no pair (and executables never pair by similarity).
  EXPECT_EQ(Pair({Del("p/run.sh", c, 0100755), Ins("p/run2.sh", c, 0100644), Ins("q/go.sh", c, 0100755)}),
            (V{"-p/run.sh", "+p/run2.sh", "+q/go.sh"}));
  // Likeness 0 chooses nothing.
  EXPECT_EQ(Pair({Del("x/a.sh", c, 0100755), Ins("y/b.md", c, 0100755), Ins("z/c.py", c, 0100755)}),
            (V{"-x/a.sh", "+y/b.md", "+z/c.py"}));
}

TEST_F(PairRenamesTest, IdenticalContentManyToManyIgnoresModes) {
  const std::string c = Lines(0, 3);
  EXPECT_EQ(Pair({Del("left/a.txt", c), Del("right/b.txt", c), Ins("left/a2.txt", c), Ins("right/b2.txt", c, 0100755)}),
            (V{"left/a.txt>left/a2.txt", "right/b.txt>right/b2.txt"}));
  // Three against two: the least alike deletion is left over.
  EXPECT_EQ(Pair({Del("k/one", c), Del("q/zzz", c), Del("k/two", c), Ins("k/new-one", c), Ins("k/new-two", c)}),
            (V{"k/one>k/new-one", "-q/zzz", "k/two>k/new-two"}));
}

// Groups of identical contents, several deletions against several insertions, with
// paths alike in every degree: the same pairs as listing every candidate and taking
// them by descending likeness, ties in deletion order, then insertion order.
TEST_F(PairRenamesTest, IdenticalGroupsMatchTakingEveryCandidateBestFirst) {
  std::mt19937 rng(20261217);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const char* dirs[] = {"a", "b", "a/b", "b/a", "a/b/c", "c", "", "deep/er/still"};
  const char* names[] = {"f", "f.c", "g.c", "main.c", "x", "long-name.c", "ff"};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const size_t groups = 1 + pick(3);
    std::vector<std::string> contents;
    for (int g = 0; g < static_cast<int>(groups); ++g) contents.push_back(Lines(0, 3, "group" + std::to_string(g)));
    std::vector<Change> changes;
    std::set<std::string> used;
    for (size_t k = 0, count = 4 + pick(40); k < count; ++k) {
      std::string path;
      do {
        std::string dir = dirs[pick(8)];
        path = (dir.empty() ? "" : dir + "/") + names[pick(7)] + (pick(3) == 0 ? std::to_string(pick(5)) : "");
      } while (!used.insert(path).second);
      const std::string& c = contents[pick(groups)];
      changes.push_back(pick(2) ? Del(path, c) : Ins(path, c, pick(4) == 0 ? 0100755 : 0100644));
    }
    // The rule for several against several, written out; groups with one entry on a
    // side are left to the rule of their own (tested above).
    std::vector<std::string> want;
    for (const std::string& c : contents) {
      const auto id = fx_.RawBlob(c);
      std::vector<size_t> dels, ins;
      for (size_t k = 0; k < changes.size(); ++k) {
        if (changes[k].IsDeletion() && changes[k].from->id == id) dels.push_back(k);
        if (changes[k].IsInsertion() && changes[k].to->id == id) ins.push_back(k);
      }
      if (dels.size() < 2 || ins.size() < 2) continue;
      std::vector<std::tuple<int, size_t, size_t>> all;
      for (size_t d : dels) {
        for (size_t i : ins) all.emplace_back(-PathLikeness(changes[d].from->path, changes[i].to->path), d, i);
      }
      std::sort(all.begin(), all.end());
      std::set<size_t> taken;
      for (const auto& [neg, d, i] : all) {
        if (taken.count(d) || taken.count(i)) continue;
        taken.insert(d);
        taken.insert(i);
        want.push_back(changes[d].from->path + ">" + changes[i].to->path);
      }
    }
    std::vector<std::string> got;
    for (const std::string& s : Pair(changes)) {
      if (s.find('>') == std::string::npos) continue;
      // Only pairs of several-against-several groups are in `want`.
      const std::string from = s.substr(0, s.find('>'));
      const auto it = std::find_if(changes.begin(), changes.end(),
                                   [&](const Change& c) { return c.IsDeletion() && c.from->path == from; });
      const auto id = it->from->id;
      size_t dels = 0, ins = 0;
      for (const Change& c : changes) {
        dels += c.IsDeletion() && c.from->id == id;
        ins += c.IsInsertion() && c.to->id == id;
      }
      if (dels >= 2 && ins >= 2) got.push_back(s);
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// Past its limit of path comparisons a group is paired by file name, then in order.
TEST_F(PairRenamesTest, IdenticalGroupPastItsComparisonLimitPairsByName) {
  const std::string c = Lines(0, 3);
  const std::vector<Change> changes = {Del("src/lib/util.c", c), Del("x.c", c), Ins("y/util.c", c),
                                       Ins("src/lib/other.c", c)};
  auto pair = [&](uint64_t limit) {
    auto r = PairRenames(fx_.store(), changes, RenameLimits{.identical_comparisons = limit});
    EXPECT_TRUE(r);
    std::vector<std::string> out;
    for (const Change& ch : *r) out.push_back(ch.from->path + ">" + ch.to->path);
    return out;
  };
  // By likeness: util.c is most like other.c in its own directory (64 against 50),
  // and x.c takes what is left. Each deletion compares both insertions, then finds
  // its pair at its level: 2 + 2 + 2 + 1 comparisons.
  const V by_likeness{"src/lib/util.c>src/lib/other.c", "x.c>y/util.c"};
  EXPECT_EQ(pair(kMaxIdenticalComparisons), by_likeness);
  EXPECT_EQ(pair(7), by_likeness);
  EXPECT_EQ(pair(6), (V{"src/lib/util.c>y/util.c", "x.c>src/lib/other.c"}));
  EXPECT_EQ(pair(0), (V{"src/lib/util.c>y/util.c", "x.c>src/lib/other.c"}));
}

TEST_F(PairRenamesTest, SimilarContentAtTheThreshold) {
  const std::string old_text = Lines(0, 10);
  const std::string sixty = Lines(0, 6) + Lines(0, 4, "edit");  // content 60%
  // 60% content needs a path likeness of at least 61 to reach 60 overall.
  EXPECT_EQ(Pair({Del("a.txt", old_text), Ins("b.txt", sixty)}), (V{"a.txt>b.txt"}));
  EXPECT_EQ(Pair({Del("x/a.txt", old_text), Ins("y/b.md", sixty)}), (V{"-x/a.txt", "+y/b.md"}));
  const std::string fifty = Lines(0, 5) + Lines(0, 5, "edit");
  EXPECT_EQ(Pair({Del("a.txt", old_text), Ins("a.txt.new", fifty)}), (V{"-a.txt", "+a.txt.new"}));
  // Only two 0100644 files pair by similarity.
  const std::string ninety = Lines(0, 9) + Lines(0, 1, "edit");
  EXPECT_EQ(Pair({Del("a", old_text, 0100755), Ins("b", ninety, 0100755)}), (V{"-a", "+b"}));
  EXPECT_EQ(Pair({Del("a", old_text, 0100664), Ins("b", ninety)}), (V{"-a", "+b"}));
  EXPECT_EQ(Pair({Del("a", old_text), Ins("b", ninety)}), (V{"a>b"}));
}

TEST_F(PairRenamesTest, SimilarContentHighestScoreFirst) {
  const std::string base = Lines(0, 10);
  const std::string ninety = Lines(0, 9) + Lines(0, 1, "edit");
  const std::string eighty = Lines(0, 8) + Lines(0, 2, "edit");
  EXPECT_EQ(Pair({Del("d/base", base), Ins("d/eighty", eighty), Ins("d/ninety", ninety)}),
            (V{"d/base>d/ninety", "+d/eighty"}));
  // Two deletions compete for one insertion; the better pair wins even when it
  // comes later, and the loser stays a deletion.
  EXPECT_EQ(Pair({Del("a/x", eighty), Del("b/x", ninety), Ins("c/x", base)}), (V{"-a/x", "b/x>c/x"}));
  // Equal scores: deletion order, then insertion order.
  EXPECT_EQ(Pair({Del("q/one", base), Ins("r/x1", ninety), Ins("r/x2", ninety)}), (V{"q/one>r/x1", "+r/x2"}));
  EXPECT_EQ(Pair({Del("q/one", ninety), Del("q/two", ninety), Ins("r/x1", base)}), (V{"q/one>r/x1", "-q/two"}));
  // Identical content is paired before similar content can claim it.
  EXPECT_EQ(Pair({Del("s/a", base), Ins("s/a2", ninety), Ins("t/z", base)}), (V{"s/a>t/z", "+s/a2"}));
}

TEST_F(PairRenamesTest, SizesOutOfReachAndEmptyContents) {
  // A file and one that grew by two thirds of it: 60% at best, enough with a close path.
  EXPECT_EQ(Pair({Del("f.txt", Lines(0, 6)), Ins("g.txt", Lines(0, 10))}), (V{"f.txt>g.txt"}));
  // Twice the size can never reach 60%.
  EXPECT_EQ(Pair({Del("f.txt", Lines(0, 5)), Ins("f.txt.orig", Lines(0, 10))}), (V{"-f.txt", "+f.txt.orig"}));
  // Empty files are identical content; by path when one faces several.
  EXPECT_EQ(Pair({Del("d/e", ""), Ins("d/e2", ""), Ins("x/y", "")}), (V{"d/e>d/e2", "+x/y"}));
}

// The indexed search must find exactly the pairs that comparing every deletion
// with every insertion finds. Many files share a few lines, so the index's
// treatment of frequent pieces is exercised.
TEST_F(PairRenamesTest, SimilarPairsMatchComparingEveryPair) {
  std::mt19937 rng(20240101);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* hot[] = {"}\n", "\n", "  return 0;\n", "{\n", "#include <string>\n"};
  // Some files hold nothing but frequent lines, besides their one unique line.
  auto random_lines = [&](int count, bool hot_only = false) {
    std::vector<std::string> lines;
    for (int k = 0; k < count; ++k) {
      lines.push_back(hot_only || pick(2) == 0 ? std::string(hot[pick(5)])
                                               : "warm " + std::to_string(pick(200)) + "\n");
    }
    return lines;
  };
  const char* dirs[] = {"src", "src/core", "lib/core", "test", "docs/api"};
  auto random_path = [&](const std::string& stem, int k) {
    return std::string(dirs[pick(5)]) + "/" + stem + std::to_string(k % 7) + (pick(2) ? ".cc" : ".h");
  };

  std::vector<Change> changes;
  std::vector<std::string> del_text, ins_text, del_path, ins_path;
  const int n = 110;
  std::vector<std::vector<std::string>> del_lines;
  for (int k = 0; k < n; ++k) {
    auto lines = random_lines(4 + pick(30), k % 8 == 0);
    lines.push_back("unique deletion " + std::to_string(k) + "\n");
    std::string text;
    for (const auto& l : lines) text += l;
    del_lines.push_back(lines);
    del_text.push_back(text);
    del_path.push_back(random_path("old", k));
  }
  for (int k = 0; k < n; ++k) {
    // Most insertions are edits of some deletion, by a random share of lines.
    auto lines = k % 8 == 0     ? random_lines(20 + pick(30), true)
                 : pick(4) == 0 ? random_lines(4 + pick(30))
                                : del_lines[pick(n)];
    int edits = pick(static_cast<int>(lines.size()) + 1);
    for (int e = 0; e < edits; ++e) lines[pick(static_cast<int>(lines.size()))] = random_lines(1)[0];
    lines.push_back("unique insertion " + std::to_string(k) + "\n");
    std::string text;
    for (const auto& l : lines) text += l;
    ins_text.push_back(text);
    ins_path.push_back(random_path("new", k));
  }
  for (int k = 0; k < n; ++k) changes.push_back(Del(del_path[k] + "." + std::to_string(k), del_text[k]));
  for (int k = 0; k < n; ++k) changes.push_back(Ins(ins_path[k] + "." + std::to_string(k), ins_text[k]));

  // Every pair, scored directly, taken best first.
  std::vector<std::tuple<int64_t, int, int>> all;
  for (int d = 0; d < n; ++d) {
    for (int i = 0; i < n; ++i) {
      int content = ContentSimilarity(ChunkProfile::Of(del_text[d]), ChunkProfile::Of(ins_text[i]));
      int64_t score = RenameScore(content, PathLikeness(changes[d].from->path, changes[n + i].to->path));
      if (score >= kRenameThreshold) all.emplace_back(-score, d, i);
    }
  }
  std::sort(all.begin(), all.end());
  std::vector<bool> del_used(n), ins_used(n);
  std::vector<std::string> want;
  for (const auto& [neg, d, i] : all) {
    if (del_used[d] || ins_used[i]) continue;
    del_used[d] = ins_used[i] = true;
    want.push_back(changes[d].from->path + ">" + changes[n + i].to->path);
  }
  ASSERT_GT(want.size(), 20u);
  ASSERT_LT(want.size(), size_t{n});

  std::vector<std::string> got;
  for (const std::string& s : Pair(changes)) {
    if (s.find('>') != std::string::npos) got.push_back(s);
  }
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(PairRenamesTest, UnreadableContentFailsThePairing) {
  Change missing{ChangeEntry{"gone", 0100644, qxstats::MissingId()}, std::nullopt};
  auto r = PairRenames(fx_.store(), {missing, Ins("new", "text\n")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot read object " + qxstats::MissingId().Hex() + ": object not found");
  EXPECT_TRUE(r.error().Has(quorvix::ErrorCode::NotFound));
  // Identical content is recognised by id alone: nothing is read.
  Change absent_ins{std::nullopt, ChangeEntry{"moved", 0100644, qxstats::MissingId()}};
  auto ok = PairRenames(fx_.store(), {missing, absent_ins});
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(ok->size(), 1u);
}

}  // namespace
