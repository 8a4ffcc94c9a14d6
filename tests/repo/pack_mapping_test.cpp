// A pack and its index mapped on their own: the index's look-up, entry headers
// and inflating, and the checks that keep a pack which disagrees with its index
// from being read.

#include "repo/pack_mapping.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/testutil.h"
#include "reader_fixtures.h"

namespace quorvix::repo {
namespace {

namespace fs = std::filesystem;

// Three commits that each rewrite the one file give nine objects: three commits, three trees and
// three blobs. tmp must stay declared before repo, whose path is built from it.
struct PackedRepo {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo{tmp / "repo"};
  std::string stem;  // the pack's path without its extension

  PackedRepo() {
    for (int i = 0; i < 3; ++i) {
      repo.Write("file.txt", std::string(200, 'a' + i) + "\n");
      repo.Commit("commit " + std::to_string(i));
    }
    // Puts all objects into a single pack, so the loop below finds just one stem.
    repo.Git({"repack", "-a", "-d", "-q"});
    for (const auto& e : fs::directory_iterator(repo.dir() + "/.git/objects/pack")) {
      if (e.path().extension() == ".pack") stem = (e.path().parent_path() / e.path().stem()).string();
    }
  }
};

TEST(Pack, EveryIndexedObjectIsFoundAndItsWholeEntriesInflateAsGitWroteThem) {
  PackedRepo f;
  Pack pack;
  ASSERT_TRUE(pack.Open(f.stem + ".idx", f.stem + ".pack", kSha1Size));
  ASSERT_TRUE(pack.agrees);
  const auto objects = readertest::AllObjects(f.repo);
  EXPECT_EQ(pack.count, objects.size());
  size_t whole = 0;
  for (const readertest::GitObject& o : objects) {
    auto position = pack.Position(*ObjectId::FromHex(o.id));
    ASSERT_TRUE(position) << o.id;
    auto at = pack.OffsetAt(*position);
    ASSERT_TRUE(at) << o.id;
    Pack::Entry e;
    ASSERT_TRUE(pack.ReadEntry(*at, e)) << o.id;
    // A delta entry inflates to delta instructions, not to the object's content, so it cannot be
    // compared with what git prints.
    if (e.type == Pack::kOfsDelta || e.type == Pack::kRefDelta) continue;
    ++whole;
    EXPECT_EQ(static_cast<ObjectType>(e.type), o.type) << o.id;
    // Inflate writes into the caller's buffer, which therefore needs the entry's full size
    // beforehand.
    std::string data(e.size, '\0');
    ASSERT_TRUE(pack.Inflate(e, data.data())) << o.id;
    EXPECT_EQ(data, o.data) << o.id;
  }
  // Without this, a pack holding nothing but deltas would pass with no entry inflated.
  EXPECT_GT(whole, 0u);
  EXPECT_FALSE(pack.Position(*ObjectId::FromHex(std::string(40, 'f'))));
}

TEST(Pack, ShortenedPackOrUnknownIndexIsNotRead) {
  PackedRepo f;
  const std::string content = qxtest::ReadFile(f.stem + ".pack");
  // The lost byte belongs to the checksum at the end, so the entries themselves are still
  // complete.
  qxtest::WriteFile(f.stem + "-cut.pack", content.substr(0, content.size() - 1));
  Pack cut;
  ASSERT_TRUE(cut.Open(f.stem + ".idx", f.stem + "-cut.pack", kSha1Size));  // the index reads
  // Open succeeding is not enough: a caller has to look at agrees too.
  EXPECT_FALSE(cut.agrees);

  std::string index = qxtest::ReadFile(f.stem + ".idx");
  // The version is a big-endian number in bytes 4 to 7, so changing its last byte is enough.
  index[7] = 3;  // version 3
  qxtest::WriteFile(f.stem + "-v3.idx", index);
  Pack v3;
  EXPECT_FALSE(v3.Open(f.stem + "-v3.idx", f.stem + ".pack", kSha1Size));
}

}  // namespace
}  // namespace quorvix::repo
