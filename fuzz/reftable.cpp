// reftable tables, structure-aware: the input chooses a table's shape (version,
// hash, alignment, block size, restart interval) and its records, which the
// tests' writer turns into a well-formed table; the rest of the input, if any,
// damages bytes of it. A table left whole must read back as written; a damaged
// one must be read or refused, never crash or hang. The table is then read
// as a repository's one-table stack too.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/reftable_writer.h"
#include "fuzz_util.h"
#include "repo/reftable.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  uint8_t Next() { return at < n ? p[at++] : 0; }
  bool More() const { return at < n; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quorvix::repo::ReftableRecord;
  Input in{data, size};
  const uint8_t shape = in.Next();
  qxtest::RtOptions o;
  o.version = (shape & 1) ? 2 : 1;
  o.hash = (o.version == 2 && (shape & 2)) ? 32 : 20;
  o.restart_interval = 1 + in.Next() % 8;
  const uint32_t block = 64 + 4u * in.Next();
  o.min_update = in.Next();
  o.max_update = o.min_update + in.Next() % 4;
  const bool damage = shape & 4;

  // Records: names from a small alphabet so that prefixes are shared.
  static constexpr char kAlphabet[] = "ab/.-_xyz0";
  std::vector<qxtest::RtRecord> records;
  const size_t count = in.Next() % 48;
  for (size_t i = 0; i < count && in.More(); ++i) {
    qxtest::RtRecord r;
    r.name = (in.Next() & 1) ? "refs/heads/" : "refs/tags/";
    for (size_t k = 0, len = 1 + in.Next() % 12; k < len; ++k) r.name += kAlphabet[in.Next() % 10];
    r.type = in.Next() % 4;
    r.update_delta = in.Next() % (o.max_update - o.min_update + 1);
    r.value = std::string(o.hash, static_cast<char>(in.Next()));
    if (r.type == 2) r.peeled = std::string(o.hash, static_cast<char>(in.Next()));
    if (r.type == 3) r.target = "refs/heads/" + std::string(1 + in.Next() % 8, 'm');
    if (r.type != 1 && r.type != 2) r.value.clear();
    records.push_back(std::move(r));
  }
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  records.erase(
      std::unique(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.name == b.name; }),
      records.end());
  // Aligned when the input says so and every record fits a block.
  size_t largest = 0;
  for (const auto& r : records) largest = std::max(largest, qxtest::RtEncode(r, "", true).size());
  if ((shape & 8) && block >= 28 + 4 + largest + 3 + 2) o.block_size = block;

  std::string table = qxtest::WriteReftable(records, o);
  if (damage) {
    while (in.More()) {
      const size_t at = (size_t{in.Next()} << 8 | in.Next()) % table.size();
      table[at] = static_cast<char>(table[at] ^ (in.Next() | 1));
    }
  }
  auto parsed = quorvix::repo::ParseReftable(table, o.hash);
  if (!damage) {
    QXFUZZ_CHECK(parsed.has_value());
    QXFUZZ_CHECK(parsed->records.size() == records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const ReftableRecord& r = parsed->records[i];
      QXFUZZ_CHECK(r.name == records[i].name);
      QXFUZZ_CHECK(static_cast<int>(r.type) == records[i].type);
      QXFUZZ_CHECK(r.update_index == o.min_update + records[i].update_delta);
      QXFUZZ_CHECK(r.target == records[i].target);
    }
  }

  const std::string& dir = qxfuzz::ScratchDir();
  std::filesystem::create_directories(dir + "/reftable");
  qxfuzz::WriteWholeFile(dir + "/reftable/t.ref", table);
  qxfuzz::WriteWholeFile(dir + "/reftable/tables.list", "t.ref\n");
  quorvix::repo::ReftableReferenceStore store(dir, o.hash);
  auto listed = store.List();
  QXFUZZ_CHECK(listed.has_value() == parsed.has_value());
  (void)store.Resolve("HEAD");
  return 0;
}
