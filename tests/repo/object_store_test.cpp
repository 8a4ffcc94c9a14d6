// The object store as a whole: loose objects, bases of deltas anywhere in the
// store, chains that loop or never end, damaged copies, reads bounded by size.

#include "repo/object_store.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/objects.h"
#include "common/testutil.h"
#include "reader_fixtures.h"

namespace quorvix::repo {
namespace {

namespace fs = std::filesystem;
using qxtest::DeltaCopy;
using qxtest::DeltaHeader;
using qxtest::DeltaInsert;
using qxtest::OfsDeltaEntry;
using qxtest::PackEntry;
using qxtest::RefDeltaEntry;
using qxtest::WholeEntry;

std::shared_ptr<ObjectStore> OpenStore(const std::string& objects_dir) {
  auto store = ObjectStore::Open(objects_dir);
  EXPECT_TRUE(store) << store.error().message();
  return *store;
}

ObjectId Id(const std::string& hex) { return *ObjectId::FromHex(hex); }

// A name for an entry of a written pack: nothing checks that it is the hash of the content.
std::string NameOf(const std::string& seed) { return qxtest::ToHex(qxtest::Sha1(seed)); }

void ExpectCorrupt(const Result<RawObject>& got, const std::string& id, const std::string& why) {
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Has(ErrorCode::Corrupt)) << got.error().message();
  EXPECT_EQ(got.error().message(), "corrupt object " + id + ": " + why);
}

TEST(LooseObjects, ReadAsGitWroteThem) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r");
  repo.Write("a.txt", "alpha\n");
  repo.Write("empty", "");
  repo.Write("dir/b.bin", std::string("\0\1\2", 3));
  repo.Commit("first");
  repo.Write("a.txt", std::string(100000, 'x'));  // larger than the first read of a header
  repo.Commit("second");
  repo.Git({"tag", "-a", "-m", "annotated", "v1"});
  auto objects = readertest::AllObjects(repo);
  ASSERT_GE(objects.size(), 9u);
  auto store = OpenStore(repo.dir() + "/.git/objects");
  for (const readertest::GitObject& o : objects) {
    SCOPED_TRACE(o.id);
    auto got = store->Read(Id(o.id));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->type(), o.type);
    EXPECT_EQ(got->data(), o.data);
    auto header = store->ReadHeader(Id(o.id));
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, std::make_pair(o.data.size(), o.type));
  }
  auto missing = store->Read(Id(std::string(40, 'e')));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Has(ErrorCode::NotFound));
  EXPECT_EQ(missing.error().message(), "object not found");
}

// Each damage of a loose object file, at the path of one name: a corrupt object
// whose message names it, never a crash or an allocation of a forged size.
TEST(LooseObjects, DamagedFilesAreCorruptObjects) {
  auto stream = [](const std::string& whole) { return qxtest::Deflate(whole); };
  std::string blob10("blob 10\0abcdefghij", 18);
  struct Case {
    std::string name;
    std::string file;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"not a zlib stream", "this is not a deflated object", "cannot inflate"},
      {"an empty file", "", "cannot inflate"},
      {"a stream cut short", stream(blob10).substr(0, 12), "cannot inflate"},
      {"no end to the header", stream("blob " + std::string(40, '1')), "malformed loose object header"},
      {"no size", stream(std::string("blob \0x", 7)), "malformed loose object header"},
      {"no space", stream(std::string("blob10\0x", 8)), "malformed loose object header"},
      {"a size with a leading zero", stream(std::string("blob 01\0x", 9)), "malformed loose object header"},
      {"a negative size", stream(std::string("blob -1\0x", 9)), "malformed loose object header"},
      {"a size past 64 bits", stream(std::string("blob 18446744073709551616\0x", 27)), "malformed loose object header"},
      {"an unknown type", stream(std::string("widget 3\0abc", 12)), "loose object of unknown type"},
      {"content shorter than declared", stream(std::string("blob 11\0abcdefghij", 18)),
       "loose object size does not match its header"},
      {"content longer than declared", stream(std::string("blob 9\0abcdefghij", 17)),
       "loose object size does not match its header"},
      {"a size no stream of this length holds", stream(std::string("blob 99999999999\0abc", 20)),
       "loose object size does not match its header"},
      {"bytes after the stream", stream(blob10) + "extra", "data after the end of the loose object"},
  };
  qxtest::TempDir tmp;
  const std::string objects = tmp / "objects";
  const std::string id = std::string(40, 'c');
  const std::string path = objects + "/cc/" + id.substr(2);
  fs::create_directories(objects + "/cc");
  auto store = OpenStore(objects);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qxtest::WriteFile(path, c.file);
    ExpectCorrupt(store->Read(Id(id)), id, c.why);
  }
  // A whole one at the same place reads.
  qxtest::WriteFile(path, stream(blob10));
  auto whole = store->Read(Id(id));
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->data(), "abcdefghij");

  // Neither a directory nor a FIFO there is opened as a file (a FIFO would block).
  for (const char* kind : {"directory", "fifo"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(path);
    if (std::string(kind) == "directory") {
      fs::create_directory(path);
    } else {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    ExpectCorrupt(store->Read(Id(id)), id, path + " is not a regular file");
  }
}

// A read bounded by a size stops at the header of an object past it, whichever way
// the object is stored; at the size itself it reads the whole object.
TEST(ObjectStore, ReadsBoundedBySizeStopAtTheHeader) {
  qxtest::TempDir tmp;
  const std::string objects = tmp / "objects";
  const std::string content = "a text of thirty-two bytes long\n";
  const std::string base = "base: it is copied\n";
  const std::string loose = qxtest::WriteLooseObject(objects, "blob", content);
  const std::string whole = NameOf("whole"), delta = NameOf("delta"), huge = NameOf("huge");
  // 16,384 copies of a 64 KiB base: one GiB from a delta of some 16 KiB.
  const std::string block(0x10000, 'z');
  std::string expand = DeltaHeader(block.size(), uint64_t{1} << 30);
  for (int i = 0; i < 16384; ++i) expand += DeltaCopy(0, block.size());
  qxtest::WritePack(objects, {WholeEntry(3, content, whole), WholeEntry(3, base, NameOf("base")),
                              OfsDeltaEntry(DeltaHeader(base.size(), content.size()) + DeltaCopy(4, 10) +
                                                DeltaInsert(content.substr(0, 22)),
                                            delta, 1),
                              WholeEntry(3, block, NameOf("block")), OfsDeltaEntry(expand, huge, 3),
                              OfsDeltaEntry(DeltaHeader(block.size(), 10) + DeltaCopy(0, 10), NameOf("small"), 3)});
  auto store = OpenStore(objects);
  const std::string delta_content = base.substr(4, 10) + content.substr(0, 22);
  for (const auto& [name, id, want] : {std::tuple{"loose", loose, content}, std::tuple{"packed", whole, content},
                                       std::tuple{"delta", delta, delta_content}}) {
    SCOPED_TRACE(name);
    auto at = store->Read(Id(id), ObjectType::Blob, want.size());
    ASSERT_TRUE(at) << at.error().message();
    EXPECT_TRUE(at->loaded());
    EXPECT_EQ(at->data(), want);
    auto past = store->Read(Id(id), ObjectType::Blob, want.size() - 1);
    ASSERT_TRUE(past) << past.error().message();
    EXPECT_FALSE(past->loaded());
    EXPECT_EQ(past->size(), want.size());
    EXPECT_EQ(past->type(), ObjectType::Blob);
    EXPECT_TRUE(past->data().empty());
    EXPECT_EQ(*store->ReadHeader(Id(id)), std::make_pair(want.size(), ObjectType::Blob));
  }
  // The delta's result is never built: its size comes from the delta itself.
  auto big = store->Read(Id(huge), ObjectType::Blob, uint64_t{512} << 20);
  ASSERT_TRUE(big) << big.error().message();
  EXPECT_FALSE(big->loaded());
  EXPECT_EQ(big->size(), uint64_t{1} << 30);
  EXPECT_EQ(*store->ReadHeader(Id(huge)), std::make_pair(size_t{1} << 30, ObjectType::Blob));
  // A result built through an object past the bound counts as past it too,
  // however small it is: nothing larger than the bound is built for it.
  // (A fresh store: a result once built is served from the cache.)
  auto past_base = OpenStore(objects)->Read(Id(NameOf("small")), ObjectType::Blob, block.size() - 1);
  ASSERT_TRUE(past_base) << past_base.error().message();
  EXPECT_FALSE(past_base->loaded());
  EXPECT_EQ(past_base->size(), 10u);
  auto through = OpenStore(objects)->Read(Id(NameOf("small")), ObjectType::Blob, block.size());
  ASSERT_TRUE(through) << through.error().message();
  EXPECT_TRUE(through->loaded());
  EXPECT_EQ(through->data(), block.substr(0, 10));
  // A wrong type is "not found", as for any read of a kind.
  auto tree = store->Read(Id(huge), ObjectType::Tree, 0);
  ASSERT_FALSE(tree);
  EXPECT_TRUE(tree.error().Has(ErrorCode::NotFound));
}

// A delta by name finds its base in another pack, among the loose objects, or in
// an alternate's packs or loose objects; without it, the delta is corrupt.
TEST(ObjectStore, DeltaBasesByNameAnywhereInTheStore) {
  const std::string base = "0123456789 the base of the delta\n";
  const std::string want = base.substr(0, 10) + "!\n";
  const std::string delta_data = DeltaHeader(base.size(), want.size()) + DeltaCopy(0, 10) + DeltaInsert("!\n");
  const std::string base_id = qxtest::ObjectName("blob", base);
  const std::string delta_id = NameOf("the delta");
  for (const std::string where : {"another pack", "loose", "alternate's pack", "alternate's loose", "nowhere"}) {
    SCOPED_TRACE(where);
    qxtest::TempDir tmp;
    const std::string objects = tmp / "objects", other = tmp / "other";
    fs::create_directories(objects + "/info");
    fs::create_directories(other);
    qxtest::WriteFile(objects + "/info/alternates", "../other\n");
    const bool alternate = where.starts_with("alternate");
    const std::string& home = alternate ? other : objects;
    if (where.ends_with("pack")) qxtest::WritePack(home, {WholeEntry(3, base, base_id)});
    if (where.ends_with("loose")) qxtest::WriteLooseObject(home, "blob", base);
    qxtest::WritePack(objects, {RefDeltaEntry(delta_data, delta_id, base_id)}, 1);
    auto store = OpenStore(objects);
    auto got = store->Read(Id(delta_id));
    if (where == "nowhere") {
      ExpectCorrupt(got, delta_id, "delta base " + base_id + " not found");
      ExpectCorrupt(store->Read(Id(delta_id), ObjectType::Blob, 0), delta_id, "delta base " + base_id + " not found");
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->type(), ObjectType::Blob);
    EXPECT_EQ(got->data(), want);
    EXPECT_EQ(*store->ReadHeader(Id(delta_id)), std::make_pair(want.size(), ObjectType::Blob));
  }
}

// Deltas by name that lead back into their own chain, and chains longer than any
// git writes: corrupt objects, found out at once (before, such a loop made the
// reader it fell back to run for ever).
TEST(ObjectStore, DeltaChainsThatLoopOrRunPast10000StepsAreCorrupt) {
  const std::string loop = "delta chain returns to an entry already seen";
  const std::string a = NameOf("a"), b = NameOf("b"), c = NameOf("c");
  const std::string small = DeltaHeader(4, 4) + DeltaCopy(0, 4);
  struct Case {
    std::string name;
    std::vector<std::vector<PackEntry>> packs;
  };
  const std::vector<Case> cases = {
      {"two deltas of each other", {{RefDeltaEntry(small, a, b), RefDeltaEntry(small, b, a)}}},
      {"a delta of itself", {{RefDeltaEntry(small, a, a)}}},
      {"a loop through two packs, by offset and by name",
       {{WholeEntry(3, "base", c), RefDeltaEntry(small, a, b), OfsDeltaEntry(small, NameOf("a2"), 1)},
        {RefDeltaEntry(small, b, NameOf("a2"))}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    qxtest::TempDir tmp;
    for (const auto& entries : k.packs) qxtest::WritePack(tmp / "objects", entries);
    auto store = OpenStore(tmp / "objects");
    ExpectCorrupt(store->Read(Id(a)), a, loop);
    ExpectCorrupt(store->Read(Id(a), ObjectType::Blob, 0), a, loop);
    auto header = store->ReadHeader(Id(a));
    ASSERT_FALSE(header);
    EXPECT_TRUE(header.error().Has(ErrorCode::Corrupt));
  }

  // A base, then deltas each of the entry before it: 10,000 of them read, 10,001 do not.
  for (size_t deltas : {size_t{10000}, size_t{10001}}) {
    SCOPED_TRACE(std::to_string(deltas) + " deltas");
    std::vector<PackEntry> chain{WholeEntry(3, "v0", NameOf("0"))};
    for (size_t i = 1; i <= deltas; ++i) {
      chain.push_back(OfsDeltaEntry(DeltaHeader(2, 2) + DeltaInsert("v" + std::to_string(i % 10)),
                                    NameOf(std::to_string(i)), i - 1));
    }
    qxtest::TempDir tmp;
    qxtest::WritePack(tmp / "objects", chain);
    auto store = OpenStore(tmp / "objects");
    const std::string top = chain.back().name;
    auto got = store->Read(Id(top));
    if (deltas == 10000) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->data(), "v0");
    } else {
      ExpectCorrupt(got, top, "delta chain longer than 10000 steps");
    }
  }
}

// A damaged copy gives way to another whole one; without one, the object is
// corrupt and the message says where the damage is.
TEST(ObjectStore, DamagedCopiesGiveWayToWholeOnes) {
  const std::string content = "the content, stored more than once\n";
  const std::string id = qxtest::ObjectName("blob", content);
  struct Case {
    std::string name;
    // Writes the damaged pack into `objects`; returns the error expected without a loose copy.
    std::function<std::string(const std::string& objects)> damage;
  };
  const std::vector<Case> cases = {
      {"compressed data flipped",
       [&](const std::string& objects) {
         std::string pack = qxtest::WritePack(objects, {WholeEntry(3, content, id)});
         std::string bytes = qxtest::ReadFile(pack);
         bytes[bytes.size() - 20 - 6] ^= 0x55;  // inside the zlib stream, before the pack's checksum
         qxtest::WriteFile(pack, bytes);
         return "cannot inflate the entry at offset 12 of " + pack;
       }},
      {"a size the pack cannot hold",
       [&](const std::string& objects) {
         PackEntry forged = WholeEntry(3, content, id);
         forged.size = uint64_t{1} << 40;
         std::string pack = qxtest::WritePack(objects, {forged});
         return "damaged entry at offset 12 of " + pack;
       }},
      {"a delta copying past its base",
       [&](const std::string& objects) {
         std::string pack = qxtest::WritePack(
             objects, {RefDeltaEntry(DeltaHeader(5, content.size()) + DeltaCopy(2, content.size()), id, NameOf("base")),
                       WholeEntry(3, "short", NameOf("base"))});
         return "the delta at offset 12 of " + pack + " does not apply to its base";
       }},
      {"a delta copying from past its base's end",
       [&](const std::string& objects) {
         std::string pack = qxtest::WritePack(
             objects, {RefDeltaEntry(DeltaHeader(5, content.size()) + DeltaCopy(6, content.size()), id, NameOf("base")),
                       WholeEntry(3, "short", NameOf("base"))});
         return "the delta at offset 12 of " + pack + " does not apply to its base";
       }},
      {"a pack its index does not describe",
       [&](const std::string& objects) {
         std::string pack = qxtest::WritePack(objects, {WholeEntry(3, content, id)});
         std::string bytes = qxtest::ReadFile(pack);
         qxtest::WriteFile(pack, bytes.substr(0, bytes.size() - 1));
         return pack + " does not match its index: its closing checksum is not the index's (cut short or replaced)";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qxtest::TempDir tmp;
    const std::string objects = tmp / "objects";
    const std::string why = c.damage(objects);
    ExpectCorrupt(OpenStore(objects)->Read(Id(id)), id, why);
    qxtest::WriteLooseObject(objects, "blob", content);
    auto got = OpenStore(objects)->Read(Id(id));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->data(), content);
  }
}

// An index that cannot be read leaves its pack out; an object not found anywhere
// else says which index and why, as git does ("non-monotonic index", "wrong
// index v2 file size"), where it used to say only "object not found".
TEST(ObjectStore, AnUnreadableIndexIsNamedWithItsFault) {
  const std::string content = "indexed\n";
  const std::string id = qxtest::ObjectName("blob", content);
  struct Case {
    std::string name;
    std::function<void(std::string& idx)> damage;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"fan-out out of order", [](std::string& idx) { idx[8 + 4 * 10 + 3] = 9; }, "non-monotonic fan-out table"},
      {"version 3", [](std::string& idx) { idx[7] = 3; }, "unsupported index version 3"},
      {"a huge count",
       [](std::string& idx) {
         for (int k = 0; k < 4; ++k) idx[8 + 4 * 255 + k] = static_cast<char>(0x7f);
       },
       "wrong index v2 file size for 2139062143 objects"},
      {"cut short", [](std::string& idx) { idx.resize(100); }, "index file too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qxtest::TempDir tmp;
    const std::string objects = tmp / "objects";
    const std::string pack = qxtest::WritePack(objects, {WholeEntry(3, content, id)});
    const std::string idx_path = pack.substr(0, pack.size() - 5) + ".idx";
    std::string idx = qxtest::ReadFile(idx_path);
    c.damage(idx);
    std::filesystem::permissions(idx_path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    qxtest::WriteFile(idx_path, idx);
    auto got = OpenStore(objects)->Read(Id(id));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Has(ErrorCode::NotFound));
    EXPECT_EQ(got.error().message(), "object not found; index " + idx_path + ": " + c.why);
  }
}

}  // namespace
}  // namespace quorvix::repo
