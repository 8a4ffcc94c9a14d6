#include "repo/pack_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/testutil.h"
#include "reader_fixtures.h"

namespace quorvix::repo {
namespace {

namespace fs = std::filesystem;
using readertest::AllObjects;
using readertest::GitObject;

std::string PackDir(const qxtest::GitRepo& repo) { return repo.dir() + "/.git/objects/pack"; }

std::vector<std::string> PackFiles(const qxtest::GitRepo& repo, const std::string& ext) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(PackDir(repo))) {
    if (e.path().extension() == ext) files.push_back(e.path().string());
  }
  return files;
}

// A history whose blobs and trees pack as chains of deltas: one text edited in every
// commit, a file that shrinks to nothing, a binary one, and trees that change a little.
void BuildHistory(const qxtest::GitRepo& repo, int commits) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of a text that deltas compress well\n";
  for (int c = 0; c < commits; ++c) {
    text.insert(text.size() / (c % 3 + 2), "inserted in commit " + std::to_string(c) + "\n");
    repo.Write("doc/text.txt", text);
    repo.Write("dir" + std::to_string(c % 4) + "/f" + std::to_string(c) + ".txt", "file " + std::to_string(c) + "\n");
    repo.Write("shrinks.txt", text.substr(0, text.size() / (c + 1) * (c + 1 < commits)));
    repo.Write("bin.dat", std::string("\0\1\2\3", 4) + std::to_string(c * 7919));
    repo.Commit("commit " + std::to_string(c));
  }
  repo.Git({"tag", "-a", "-m", "an annotated tag", "v1"});
}

// Every object the packs hold is read, twice (the second time through the cache's
// bases), with git's bytes and type; the packs must hold all of them.
void ExpectReadsAsGit(const qxtest::GitRepo& repo, size_t cache_bytes, size_t want_packs) {
  auto objects = AllObjects(repo);
  ASSERT_GT(objects.size(), 50u);
  auto reader = PackReader::Open({repo.dir() + "/.git/objects"}, cache_bytes);
  ASSERT_EQ(reader->pack_count(), want_packs);
  for (int pass = 0; pass < 2; ++pass) {
    for (const GitObject& o : objects) {
      auto got = reader->Read(*ObjectId::FromHex(o.id));
      ASSERT_TRUE(got.has_value()) << o.id << " pass " << pass;
      EXPECT_EQ(got->type(), o.type) << o.id;
      ASSERT_EQ(got->data(), o.data) << o.id;
    }
  }
}

struct Layout {
  const char* name;
  std::vector<std::vector<std::string>> repack;  // git commands run after the history
  size_t packs;
};

TEST(PackReader, ReadsEveryPackedObjectAsGitDoes) {
  const std::vector<Layout> layouts = {
      {"deltas by offset", {{"repack", "-adf", "--depth=50", "--window=50"}}, 1},
      {"deltas by name", {{"-c", "repack.useDeltaBaseOffset=false", "repack", "-adf", "--window=50"}}, 1},
      // Offsets past 64 go to the index's table of 64-bit offsets.
      {"large offsets", {{"repack", "-adf", "--window=50"}, {"@reindex", "--index-version=2,64"}}, 1},
      {"index version 1", {{"repack", "-adf", "--window=50"}, {"@reindex", "--index-version=1"}}, 1},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    qxtest::TempDir tmp;
    qxtest::GitRepo repo(tmp / "r");
    BuildHistory(repo, 30);
    for (const auto& cmd : layout.repack) {
      if (cmd[0] != "@reindex") {
        repo.Git(cmd);
        continue;
      }
      for (const std::string& pack : PackFiles(repo, ".pack")) {
        std::string idx = pack.substr(0, pack.size() - 5) + ".idx";
        fs::permissions(idx, fs::perms::owner_write, fs::perm_options::add);
        fs::remove(idx);
        repo.Git({"index-pack", cmd[1], "-o", idx, pack});
        std::string bytes = qxtest::ReadFile(idx);
        const bool v2 = bytes.starts_with("\377tOc");
        auto* count = reinterpret_cast<const unsigned char*>(bytes.data()) + (v2 ? 8 : 0) + 255 * 4;
        size_t n = size_t{count[0]} << 24 | size_t{count[1]} << 16 | size_t{count[2]} << 8 | count[3];
        if (v2) {
          ASSERT_GT(bytes.size(), 8 + 1024 + 28 * n + 40) << "no 64-bit offsets written";
        } else {
          ASSERT_EQ(bytes.size(), 1024 + 24 * n + 40) << "not a version 1 index";
        }
      }
    }
    for (size_t cache : {size_t{0}, size_t{4} << 10, size_t{64} << 20}) {
      SCOPED_TRACE("cache " + std::to_string(cache));
      ExpectReadsAsGit(repo, cache, layout.packs);
    }
  }
}

TEST(PackReader, ObjectsSpreadOverPacksAndLooseOnes) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r");
  BuildHistory(repo, 12);
  repo.Git({"repack", "-ad"});
  repo.Git({"tag", "-d", "v1"});
  BuildHistory(repo, 3);
  repo.Git({"repack", "-d"});  // a second pack for what is new
  auto reader = PackReader::Open({repo.dir() + "/.git/objects"}, size_t{1} << 20);
  EXPECT_EQ(reader->pack_count(), 2u);
  for (const GitObject& o : AllObjects(repo)) {
    auto got = reader->Read(*ObjectId::FromHex(o.id));
    ASSERT_TRUE(got.has_value()) << o.id;
    ASSERT_EQ(got->data(), o.data);
  }
  repo.Write("loose.txt", "only loose\n");
  std::string loose = repo.Git({"hash-object", "-w", "loose.txt"});
  loose.pop_back();
  auto got = reader->Read(*ObjectId::FromHex(loose));
  ASSERT_FALSE(got.has_value()) << "loose objects are not the pack reader's";
  EXPECT_TRUE(got.error().Has(ErrorCode::NotFound));
}

// A damaged entry is a corrupt object, never returned with other bytes; a pack
// whose index does not agree with it is not read at all.
TEST(PackReader, DamageIsNeverReadAsData) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r");
  BuildHistory(repo, 8);
  repo.Git({"repack", "-adf", "--no-write-bitmap-index"});
  std::string idx = PackFiles(repo, ".idx").at(0);
  std::string pack = PackFiles(repo, ".pack").at(0);
  // The largest whole (not delta) blob: flip a byte inside its compressed data.
  std::istringstream listing(repo.Git({"verify-pack", "-v", idx}));
  std::string line, victim;
  size_t victim_at = 0, victim_len = 0;
  while (std::getline(listing, line)) {
    std::istringstream f(line);
    std::string id, type;
    size_t size = 0, packed = 0, at = 0;
    if (f >> id >> type >> size >> packed >> at && type == "blob" && !(f >> line) && packed > victim_len) {
      victim = id, victim_at = at, victim_len = packed;
    }
  }
  ASSERT_GT(victim_len, 20u);
  fs::permissions(pack, fs::perms::owner_write, fs::perm_options::add);
  {
    std::fstream f(pack, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(victim_at + victim_len - 6));
    char c = 0;
    f.get(c);
    f.seekp(static_cast<std::streamoff>(victim_at + victim_len - 6));
    f.put(static_cast<char>(c ^ 0x5a));
  }
  auto reader = PackReader::Open({repo.dir() + "/.git/objects"}, size_t{1} << 20);
  ASSERT_EQ(reader->pack_count(), 1u);
  auto damaged = reader->Read(*ObjectId::FromHex(victim));
  ASSERT_FALSE(damaged.has_value());
  EXPECT_TRUE(damaged.error().Has(ErrorCode::Corrupt)) << damaged.error().message();

  // An index that counts one object more than its pack holds.
  std::string other = qxtest::ReadFile(pack);
  other[11] = static_cast<char>(other[11] + 1);
  qxtest::WriteFile(pack, other);
  EXPECT_EQ(PackReader::Open({repo.dir() + "/.git/objects"}, size_t{1} << 20)->pack_count(), 0u);
  // A pack cut short no longer ends with the checksum its index names.
  other[11] = static_cast<char>(other[11] - 1);
  qxtest::WriteFile(pack, other.substr(0, other.size() - 1));
  EXPECT_EQ(PackReader::Open({repo.dir() + "/.git/objects"}, size_t{1} << 20)->pack_count(), 0u);
  qxtest::WriteFile(pack, other);
  EXPECT_EQ(PackReader::Open({repo.dir() + "/.git/objects"}, size_t{1} << 20)->pack_count(), 1u);
}

// Bytes flipped anywhere in a pack (headers, offsets of delta bases, deltas, the
// compressed data) and in its index: every read ends, without a crash or an
// allocation the size of a forged header.
TEST(PackReader, ForgedBytesAnywhereEndEveryRead) {
  qxtest::TempDir tmp;
  qxtest::GitRepo repo(tmp / "r");
  BuildHistory(repo, 6);
  repo.Git({"repack", "-adf", "--depth=20", "--window=50"});
  const std::string idx = PackFiles(repo, ".idx").at(0);
  const std::string pack = PackFiles(repo, ".pack").at(0);
  fs::permissions(idx, fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(pack, fs::perms::owner_write, fs::perm_options::add);
  const std::string pack_bytes = qxtest::ReadFile(pack);
  const std::string idx_bytes = qxtest::ReadFile(idx);
  std::vector<ObjectId> ids;
  for (const GitObject& o : AllObjects(repo)) ids.push_back(*ObjectId::FromHex(o.id));
  uint64_t seed = 88172645463325252ull;
  auto next = [&seed] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 200; ++round) {
    std::string p = pack_bytes, x = idx_bytes;
    std::string& target = round % 4 == 3 ? x : p;
    for (int k = 0; k < 3; ++k) target[next() % target.size()] ^= static_cast<char>(1 + next() % 255);
    qxtest::WriteFile(pack, p);
    qxtest::WriteFile(idx, x);
    auto reader = PackReader::Open({repo.dir() + "/.git/objects"}, size_t{64} << 10);
    for (const ObjectId& id : ids) {
      auto got = reader->Read(id);
      if (!got) {
        EXPECT_TRUE(got.error().Has(ErrorCode::NotFound) || got.error().Has(ErrorCode::Corrupt));
      }
    }
  }
}

}  // namespace
}  // namespace quorvix::repo
