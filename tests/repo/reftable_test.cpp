// The reftable reader on tables written by the tests' own writer: what it must
// read back, and the damage it must refuse. Tables written by git itself are read
// in tests/commands/reftable_test.cpp.

#include "repo/reftable.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/reftable_writer.h"
#include "common/testutil.h"

namespace {

using quorvix::ErrorCode;
using quorvix::repo::ParseReftable;
using quorvix::repo::ReferenceKind;
using quorvix::repo::ReftableRecord;
using quorvix::repo::ReftableReferenceStore;
using qxtest::RtOptions;
using qxtest::RtRecord;
using qxtest::WriteReftable;

// The object name as raw bytes, not as hexadecimal digits: twenty 'a' bytes print as "61" twenty
// times in Hex().
std::string Hash(size_t size, char fill) { return std::string(size, fill); }

// Covers the four value types the tests use: 0 deletes a name, 1 holds a hash, 2 a hash and its
// peeled hash, 3 a symbolic target. The records must stay sorted by name, since a table with names
// out of order is refused.
std::vector<RtRecord> Sample(size_t hash) {
  std::vector<RtRecord> out{
      {.name = "HEAD", .type = 3, .target = "refs/heads/main"},
  };
  for (int i = 0; i < 12; ++i) {
    // Counting from 10 keeps two digits in the names, so number order is byte order; with 0 to 11,
    // "branch-10" would sort before "branch-2". The fill bytes differ from record to record, so a
    // hash read from the wrong place shows up.
    out.push_back({.name = "refs/heads/branch-" + std::to_string(10 + i), .value = Hash(hash, char('a' + i))});
  }
  out.push_back({.name = "refs/heads/gone", .type = 0});
  // The delta is added to the table's lowest update index, so a table holding this record needs a
  // range at least 2 wide.
  out.push_back({.name = "refs/heads/main", .value = Hash(hash, 'm'), .update_delta = 2});
  out.push_back({.name = "refs/tags/v1", .type = 2, .value = Hash(hash, 't'), .peeled = Hash(hash, 'p')});
  return out;
}

// Binary mode keeps the bytes as they are. The temporary stream closes at the end of the
// statement, so the file is complete when a reader opens it.
void Write(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

TEST(Reftable, ReadsBackWhatWasWritten) {
  struct Case {
    const char* what;
    RtOptions options;
  } cases[] = {
      {"one unaligned block", {.version = 1, .hash = 20}},
      {"aligned blocks of 128 bytes, restarts every 3",
       {.version = 1, .hash = 20, .block_size = 128, .restart_interval = 3}},
      {"restart at every record", {.version = 1, .hash = 20, .restart_interval = 1}},
      {"version 2 for SHA-1", {.version = 2, .hash = 20, .block_size = 256}},
      {"version 2 for SHA-256", {.version = 2, .hash = 32, .block_size = 200, .restart_interval = 4}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A lowest index other than 0 shows that the reader adds it to the stored delta: main must
    // come back as 5 + 2 = 7, the upper end of the range.
    c.options.min_update = 5;
    c.options.max_update = 7;
    const std::vector<RtRecord> records = Sample(c.options.hash);
    auto table = ParseReftable(WriteReftable(records, c.options), c.options.hash);
    ASSERT_TRUE(table) << table.error().message();
    EXPECT_EQ(table->min_update_index, 5u);
    ASSERT_EQ(table->records.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const ReftableRecord& r = table->records[i];
      EXPECT_EQ(r.name, records[i].name);
      EXPECT_EQ(static_cast<int>(r.type), records[i].type);
      EXPECT_EQ(r.update_index, 5 + records[i].update_delta);
      // Deletions and symbolic references carry no hash, so there is nothing to compare for types
      // 0 and 3.
      if (records[i].type == 1 || records[i].type == 2) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.hash.data()), r.hash.size()), records[i].value);
      }
      if (records[i].type == 2) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.peeled.data()), r.peeled.size()), records[i].peeled);
      }
      EXPECT_EQ(r.target, records[i].target);
    }
  }
  // An empty table: a header and a footer.
  auto empty = ParseReftable(WriteReftable({}, {}), 20);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->records.empty());
}

TEST(Reftable, RefusesDamagedTables) {
  // Small blocks spread the sample over several of them, and the range 1 to 3 just admits main's
  // delta of 2.
  const RtOptions aligned{.block_size = 128, .restart_interval = 3, .min_update = 1, .max_update = 3};
  const std::string good = WriteReftable(Sample(20), aligned);
  // The undamaged table must parse first; otherwise the refusals below would prove nothing about
  // the changed bytes.
  ASSERT_TRUE(ParseReftable(good, 20)) << ParseReftable(good, 20).error().message();
  auto poke = [&](size_t at, char value) {
    std::string t = good;
    t[at] = value;
    return t;
  };
  // The first block's length, whose last two bytes count its restart points.
  const size_t first_len = size_t{static_cast<uint8_t>(good[25])} << 16 | size_t{static_cast<uint8_t>(good[26])} << 8 |
                           static_cast<uint8_t>(good[27]);
  // The first block's length also counts the file header before it, so it serves as an offset from
  // the start of the file: the count's low byte is at first_len - 1 and its high byte at first_len
  // - 2. Both are cleared to make the count 0.
  std::string no_restarts = poke(first_len - 1, 0);
  no_restarts[first_len - 2] = 0;
  auto with = [](std::vector<RtRecord> records, RtOptions o = {}) { return WriteReftable(records, o); };
  // Builds a record from handmade bytes, for damage the named fields can't express. Such a record
  // starts with the length of the prefix shared with the previous name, then the suffix length
  // times 8 plus the value type. For "refs/heads/a", 12 bytes long, with type 4 that is 0x00 and
  // 12 * 8 + 4 = 100 = 0x64.
  auto raw = [](std::string bytes) { return RtRecord{.raw = std::move(bytes)}; };
  const std::string h(20, 'h');
  struct Case {
    const char* what;
    std::string table;
    // The hash size the parser is told to expect, which may differ from the one the table was
    // written with; two of the cases rely on that mismatch.
    size_t hash = 20;
  } cases[] = {
      {"bad magic", poke(0, 'X')},
      {"unknown version", poke(4, 3)},
      {"footer checksum", poke(good.size() - 1, static_cast<char>(good.back() ^ 1))},
      {"footer differs from the header", poke(good.size() - 68 + 10, 9)},
      {"version 1 in a SHA-256 repository", good, 32},
      {"SHA-256 table in a SHA-1 repository", with(Sample(32), {.version = 2, .hash = 32}), 20},
      {"truncated", good.substr(0, good.size() - 1)},
      {"block type", poke(24, 'x')},
      {"block length past the file", poke(25, 0x7f)},
      {"no restart points", no_restarts},
      {"names out of order", with({{.name = "refs/heads/b", .value = h}, {.name = "refs/heads/a", .value = h}})},
      {"a repeated name", with({{.name = "refs/heads/a", .value = h}, {.name = "refs/heads/a", .value = h}})},
      {"names out of order across blocks", with({{.name = "refs/heads/b", .value = h},
                                                 {.name = "refs/heads/c", .value = h},
                                                 {.name = "refs/heads/a", .value = h}},
                                                {.block_size = 80})},
      {"prefix longer than the previous name",
       with({{.name = "refs/heads/a", .value = h}, raw(std::string("\x20\x09", 2) + "x\0" + h)})},
      {"prefix at a restart point",
       with({{.name = "refs/heads/a", .value = h}, raw(std::string("\x05\x39", 2) + "/tags/b\0" + h)},
            {.restart_interval = 1})},
      {"value type 4", with({raw(std::string("\x00\x64", 2) + "refs/heads/a\0")})},
      {"update index past the table's range", with({{.name = "refs/heads/a", .value = h, .update_delta = 1}})},
      {"object name past the block", with({raw(std::string("\x00\x61", 2) + "refs/heads/a\0" + "short")})},
      {"symbolic target past the block", with({raw(std::string("\x00\x63", 2) + "refs/heads/a\0\x7f" + "x")})},
      {"name past the block", with({raw(std::string("\x00\xf9\x01", 3) + "refs")})},
      {"varint past 64 bits", with({raw(std::string(12, '\xff'))})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto table = ParseReftable(c.table, c.hash);
    ASSERT_FALSE(table);
    // A failure of another kind would not do: callers tell damage from absence by this code.
    EXPECT_TRUE(table.error().Has(ErrorCode::Corrupt)) << table.error().message();
  }
}

// Lays out a directory with a reftable folder as a store expects it. Table writes a table file but
// does not list it; a store reads the tables that List names, in that order.
class ReftableStack : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_ + "/reftable"); }
  void Table(const std::string& name, const std::vector<RtRecord>& records, uint64_t min, uint64_t max) {
    Write(dir_ + "/reftable/" + name, WriteReftable(records, {.min_update = min, .max_update = max}));
  }
  // Replaces the whole list, so a test can reorder or break the stack without touching the tables.
  void List(const std::string& text) { Write(dir_ + "/reftable/tables.list", text); }
  // A new store for each call, so a read after a changed list starts from the files as they are
  // then.
  ReftableReferenceStore Store() const { return ReftableReferenceStore(dir_, 20); }

  // tmp_ must stay before dir_, whose initializer uses it.
  qxtest::TempDir tmp_;
  std::string dir_ = tmp_ / "git";
};

TEST_F(ReftableStack, LaterTablesWin) {
  const std::string a(20, 'a'), b(20, 'b');
  Table("1.ref",
        {{.name = "HEAD", .type = 3, .target = "refs/heads/main"},
         {.name = "refs/heads/main", .value = a},
         {.name = "refs/heads/old", .value = a},
         {.name = "refs/tags/v1", .type = 2, .value = a, .peeled = b}},
        1, 3);
  // The range 4 to 4 begins after the first table's 1 to 3, as the order of the stack demands.
  // This table moves main from a to b and deletes "old", which leaves three of the four names.
  Table("2.ref", {{.name = "refs/heads/main", .value = b}, {.name = "refs/heads/old", .type = 0}}, 4, 4);
  List("1.ref\n2.ref\n");
  auto refs = Store().List();
  ASSERT_TRUE(refs) << refs.error().message();
  ASSERT_EQ(refs->size(), 3u);
  EXPECT_EQ((*refs)[0].name, "HEAD");
  EXPECT_EQ((*refs)[0].kind, ReferenceKind::Symbolic);
  EXPECT_EQ((*refs)[1].name, "refs/heads/main");
  // 0x62 is 'b', the value from the later table.
  EXPECT_EQ((*refs)[1].hash.Hex(), "6262626262626262626262626262626262626262");
  EXPECT_EQ((*refs)[2].name, "refs/tags/v1");  // the tag object's name, as for files
  EXPECT_EQ((*refs)[2].hash.Hex(), "6161616161616161616161616161616161616161");
  auto head = Store().Resolve("HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->name, "refs/heads/main");
  // The deletion must hide the older entry from a lookup too, not just from the listing.
  EXPECT_TRUE(Store().Lookup("refs/heads/old").error().Has(ErrorCode::NotFound));

  // Listed the other way round, the tables break the update order.
  List("2.ref\n1.ref\n");
  auto swapped = Store().List();
  ASSERT_FALSE(swapped);
  EXPECT_TRUE(swapped.error().Has(ErrorCode::Corrupt)) << swapped.error().message();
}

TEST_F(ReftableStack, RefusesListsThatLeadElsewhere) {
  Table("1.ref", {{.name = "HEAD", .type = 3, .target = "refs/heads/main"}}, 1, 1);
  // The first three names are not plain file names in the reftable folder. The fourth list starts
  // with a good table and then names one that does not exist.
  for (const char* list : {"../1.ref\n", "sub/1.ref\n", "..\n", "1.ref\nmissing.ref\n"}) {
    SCOPED_TRACE(list);
    List(list);
    auto refs = Store().List();
    ASSERT_FALSE(refs);
    EXPECT_TRUE(refs.error().Has(ErrorCode::Corrupt)) << refs.error().message();
    // HEAD is in 1.ref, which the last list names first, yet the lookup must fail: a stack that
    // can't be read whole gives no answers from its readable part.
    EXPECT_FALSE(Store().Lookup("HEAD"));
  }
}

}  // namespace
