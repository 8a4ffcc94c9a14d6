/*
 * Checks that raw git tree data is parsed strictly and that two trees are compared into an ordered
 * list of file changes. The parsing tests hand byte strings straight to ParseTree, while the
 * others first store objects through a Fixture and pass their ids to LoadTree or DiffTrees.
 * Describe turns a change list into short strings, so one comparison checks kind, path and order
 * together.
 */
#include <gtest/gtest.h>

#include "diffstat/tree_diff.h"
#include "fixture.h"
#include "repo/tree.h"

namespace {

using namespace quorvix::repo;
using namespace quorvix::diffstat;
using qxstats::Fixture;
using qxstats::Id;

// The NUL is added as a char because a "\0" literal would append nothing. An id_bytes below 20
// makes an entry whose id is cut short.
std::string RawEntry(const std::string& mode, const std::string& name, size_t id_bytes = 20) {
  return mode + " " + name + '\0' + std::string(id_bytes, '\x11');
}

TEST(ParseTree, ReadsEntriesInStoredOrder) {
  // "b" stands before "a" on purpose: the parser must keep the stored order and neither sort nor
  // refuse it.
  const std::string data = RawEntry("100644", "b") + RawEntry("40000", "a") + RawEntry("160000", "sub");
  auto entries = ParseTree(data);
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].mode, 0100644u);
  EXPECT_EQ((*entries)[0].name, "b");
  EXPECT_EQ((*entries)[1].mode, 040000u);
  EXPECT_TRUE(IsDirectoryMode((*entries)[1].mode));
  EXPECT_TRUE(IsSubmoduleMode((*entries)[2].mode));
  // Twenty bytes of 0x11 print as forty times the digit 1.
  EXPECT_EQ((*entries)[2].id.Hex(), std::string(40, '1'));
  // No bytes at all is a valid tree without entries, not an error.
  EXPECT_TRUE(ParseTree("").value().empty());
}

TEST(ParseTree, RejectsMalformedData) {
  const std::string good = RawEntry("100644", "ok");
  for (const std::string& data : {
           // The intact entry in front shows that a later bad entry fails the whole parse instead
           // of yielding the entries read so far.
           good + "100644 a",                   // name never ends
           good + RawEntry("100644", "a", 19),  // id cut short
           RawEntry("10x644", "a"),             // not octal
           RawEntry("100648", "a"),             // not octal
           RawEntry("", "a"),                   // no mode
           RawEntry("12345670", "a"),           // too long for any mode
           RawEntry("100644", ""),              // no name
           RawEntry("100644", "a/b"),           // a path, not a name
           std::string("100644"),               // nothing after the mode
       }) {
    auto r = ParseTree(data);
    EXPECT_FALSE(r) << testing::PrintToString(data);
    // EXPECT_FALSE does not end the test, so error() is read only when there is one.
    if (!r) {
      EXPECT_TRUE(r.error().message().starts_with("malformed tree: ")) << r.error().message();
    }
  }
}

// The blob does exist, but asking for it as a tree must give the same message as an absent object.
TEST(LoadTree, WrongTypeIsNotFound) {
  Fixture fx;
  auto blob = fx.RawBlob("hello\n");
  auto r = LoadTree(fx.store(), blob);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "object not found");
}

std::vector<std::string> Describe(const std::vector<Change>& changes) {
  std::vector<std::string> out;
  for (const Change& c : changes) {
    std::string s = c.IsInsertion() ? "+" : c.IsDeletion() ? "-" : "M";
    s += c.Name();
    // Both sides must be present before their paths are compared. None of the expected lists below
    // holds a ">", so a change that paired two different paths would fail them.
    if (c.from && c.to && c.from->path != c.to->path) s += ">" + c.to->path;
    out.push_back(s);
  }
  return out;
}

TEST(DiffTrees, ByteOrderOfNamesDepthFirst) {
  Fixture fx;
  auto empty = Id(fx.Tree({}));
  // Git sorts a directory as if its name ended in "/", and "-" (0x2d), "." (0x2e) and "/" (0x2f)
  // follow each other, which puts "a/" last of the three. The expected order compares bare names,
  // where "a" is a prefix and comes first. "B" (0x42) precedes "a" (0x61), and the name starting
  // with 0xc3 comes last only if bytes compare as unsigned.
  auto full = Id(fx.Tree({{"a.txt", {"1\n"}},
                          {"a-b", {"2\n"}},
                          {"a/x", {"3\n"}},
                          {"a/y/z", {"4\n"}},
                          {"b", {"5\n"}},
                          {"B", {"6\n"}},
                          {"\xc3\xa9t\xc3\xa9", {"7\n"}}}));
  auto added = DiffTrees(fx.store(), empty, full);
  ASSERT_TRUE(added) << added.error().message();
  // Git stores "a-b", "a.txt", "a/"; plain byte order puts the directory first.
  EXPECT_EQ(Describe(*added),
            (std::vector<std::string>{"+B", "+a/x", "+a/y/z", "+a-b", "+a.txt", "+b", "+\xc3\xa9t\xc3\xa9"}));
  auto removed = DiffTrees(fx.store(), full, empty);
  ASSERT_TRUE(removed);
  EXPECT_EQ(Describe(*removed),
            (std::vector<std::string>{"-B", "-a/x", "-a/y/z", "-a-b", "-a.txt", "-b", "-\xc3\xa9t\xc3\xa9"}));
  EXPECT_TRUE(DiffTrees(fx.store(), full, full).value().empty());
}

TEST(DiffTrees, ModificationsAndTypeSwaps) {
  Fixture fx;
  auto old_tree = Id(fx.Tree({{"a", {"file\n"}},
                              {"b/c", {"1\n"}},
                              {"b/d", {"1\n"}},
                              {"keep/x", {"same\n"}},
                              {"mode", {"m\n"}},
                              {"sub", qxstats::Gitlink(std::string(40, '1'))},
                              {"t/u", {"u\n"}}}));
  auto new_tree = Id(fx.Tree({{"a/x", {"1\n"}},
                              {"a/y", {"2\n"}},
                              {"b", {"now a file\n"}},
                              {"keep/x", {"same\n"}},
                              {"mode", qxstats::Exec("m\n")},
                              {"sub", qxstats::Gitlink(std::string(40, '2'))},
                              {"t/u", {"u2\n"}}}));
  auto changes = DiffTrees(fx.store(), old_tree, new_tree);
  ASSERT_TRUE(changes) << changes.error().message();
  // A name that turns from file to directory or back is a deletion plus an insertion, with the
  // deletions first: "-a" before "+a/x", and "-b/c", "-b/d" before "+b". "mode" has equal content
  // and differs in its mode alone, and the unchanged "keep/x" does not appear.
  EXPECT_EQ(Describe(*changes),
            (std::vector<std::string>{"-a", "+a/x", "+a/y", "-b/c", "-b/d", "+b", "Mmode", "Msub", "Mt/u"}));
  const Change& sub = (*changes)[7];
  EXPECT_EQ(sub.from->mode, 0160000u);
  EXPECT_EQ(sub.to->id.Hex(), std::string(40, '2'));
  EXPECT_EQ((*changes)[6].to->mode, 0100755u);
}

// Modes 0100644 and 0100664 with the same blob compare as equal, yet a reported change still
// carries the mode as stored, here 0100664 and not a normalized 0100644.
TEST(DiffTrees, GroupWritableCountsAsRegular) {
  Fixture fx;
  auto blob = fx.RawBlob("x\n");
  auto regular = fx.RawTree({{0100644, "f", blob}});
  auto group = fx.RawTree({{0100664, "f", blob}});
  auto exec = fx.RawTree({{0100755, "f", blob}});
  EXPECT_TRUE(DiffTrees(fx.store(), regular, group).value().empty());
  auto changed = DiffTrees(fx.store(), group, exec);
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->size(), 1u);
  EXPECT_EQ((*changed)[0].from->mode, 0100664u);
}

TEST(DiffTrees, UnchangedSubTreesAreNotRead) {
  Fixture fx;
  auto absent = qxstats::MissingId();
  // Both trees name the same absent sub-tree, so reading it would fail the comparison. Success
  // shows that equal ids are enough to skip it.
  auto old_tree = fx.RawTree({{040000, "big", absent}, {0100644, "f", fx.RawBlob("1\n")}});
  auto new_tree = fx.RawTree({{040000, "big", absent}, {0100644, "f", fx.RawBlob("2\n")}});
  auto changes = DiffTrees(fx.store(), old_tree, new_tree);
  ASSERT_TRUE(changes) << changes.error().message();
  EXPECT_EQ(Describe(*changes), std::vector<std::string>{"Mf"});

  // Once the sub-tree has to be listed, its absence fails the difference.
  auto gone = fx.RawTree({{0100644, "f", fx.RawBlob("2\n")}});
  // "big" is now on the old side only, so its files would have to be listed as deletions and the
  // sub-tree must be read.
  auto r = DiffTrees(fx.store(), old_tree, gone);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot read object " + absent.Hex() + ": object not found");
  EXPECT_TRUE(r.error().Has(quorvix::ErrorCode::NotFound));
}

TEST(DiffTrees, RefusesNestingBeyondTheLimit) {
  Fixture fx;
  auto leaf = fx.RawBlob("deep\n");
  // Builds from the inside out: the file "f" sits in the innermost tree and each round wraps it in
  // one more directory "d". The root is not counted in levels.
  auto build = [&](int levels) {
    auto tree = fx.RawTree({{0100644, "f", leaf}});
    for (int k = 0; k < levels; ++k) tree = fx.RawTree({{040000, "d", tree}});
    return tree;
  };
  auto empty = fx.RawTree({});
  auto at_limit = DiffTrees(fx.store(), empty, build(kMaxTreeDepth));
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  ASSERT_EQ(at_limit->size(), 1u);
  // Each level adds "d/" and the file adds "f", so 1024 levels give 1024 * 2 + 1 = 2049
  // characters.
  EXPECT_EQ((*at_limit)[0].to->path.size(), size_t{kMaxTreeDepth} * 2 + 1);
  auto beyond = DiffTrees(fx.store(), empty, build(kMaxTreeDepth + 1));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "trees nested more than 1024 levels deep");
  EXPECT_TRUE(beyond.error().Has(quorvix::ErrorCode::Unsupported));
}

}  // namespace
