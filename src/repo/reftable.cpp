/*
 * Reads references from a stack of binary reftable files, anew for each listing or lookup.
 * ReadTablesList gives the file names, ReadStack loads the tables oldest first, and Parser turns
 * each file into records. List overlays the tables through Merge so that newer records replace
 * older ones, while Lookup searches from the newest table down and stops at the first record of
 * the name. Both depend on two orders checked while reading: names ascend within a table, and
 * update indexes rise from table to table.
 */
#include "repo/reftable.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "repo/osfile.h"

namespace quorvix::repo {

namespace {

// A version 1 header is 4 bytes of magic, 1 of version, 3 of block size and two 8-byte update
// indexes, 24 in all; version 2 adds a 4-byte hash id.
constexpr size_t kHeaderV1 = 24, kHeaderV2 = 28;
// A copy of the header, five 8-byte fields and a 4-byte checksum: 24 + 40 + 4 = 68, or 72 for
// version 2.
constexpr size_t kFooterV1 = 68, kFooterV2 = 72;
// tables.list: a name of some 40 bytes a table; git compacts its stacks
// geometrically, so even a busy repository lists a few dozen.
constexpr size_t kMaxTablesListSize = size_t{1} << 20;
// A table holds references and their logs; this is far above the largest known
// reference sets (under 100 MB as packed-refs).
constexpr size_t kMaxTableSize = size_t{1} << 30;
// How often the list is read again when a table it names has gone: git's
// compaction replaces tables, and a reader racing it sees a list that is stale.
constexpr int kListAttempts = 5;

// These read big-endian integers without a bounds check, so the caller has to know that the bytes
// are there.
uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Be24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | Be24(p + 1); }
uint64_t Be64(const uint8_t* p) { return uint64_t{Be32(p)} << 32 | Be32(p + 4); }

Error Corrupt(std::string_view what) { return Error(std::string(what), ErrorCode::Corrupt); }

// Reads a varint (the pack's offset encoding) from [at, end); false when it runs
// past the end or past 64 bits.
bool ReadVarint(const uint8_t* p, size_t& at, size_t end, uint64_t& out) {
  if (at >= end) return false;
  uint8_t c = p[at++];
  uint64_t v = c & 0x7f;
  while (c & 0x80) {
    // Keeps v + 1 below 2^56, so the shift by 7 loses no bits.
    if (at >= end || v >= (uint64_t{1} << 56) - 1) return false;
    c = p[at++];
    // The added 1 leaves each value a single encoding: the bytes 0x80 0x00 mean 128, not another
    // form of 0, and 0x81 0x05 mean 2 * 128 + 5 = 261.
    v = ((v + 1) << 7) | (c & 0x7f);
  }
  out = v;
  return true;
}

struct Footer {
  uint64_t ref_index = 0, obj = 0, obj_index = 0, log = 0, log_index = 0;
};

class Parser {
 public:
  Parser(std::string_view data, size_t hash_size)
      : p_(reinterpret_cast<const uint8_t*>(data.data())), size_(data.size()), hash_(hash_size) {}

  Result<ReftableTable> Parse() {
    if (size_ < kHeaderV1 || std::memcmp(p_, "REFT", 4) != 0) return Fail("not a reftable (bad magic)");
    const int version = p_[4];
    if (version != 1 && version != 2) return Fail("unknown version " + std::to_string(version));
    header_ = version == 1 ? kHeaderV1 : kHeaderV2;
    const size_t footer = version == 1 ? kFooterV1 : kFooterV2;
    if (size_ < header_ + footer) return Fail("truncated file");
    if (version == 2) {
      const bool sha1 = std::memcmp(p_ + 24, "sha1", 4) == 0, s256 = std::memcmp(p_ + 24, "s256", 4) == 0;
      if (!sha1 && !s256) return Fail("unknown hash id");
      if ((s256 ? kSha256Size : kSha1Size) != hash_) return Fail("table of another object format");
    } else if (hash_ != kSha1Size) {
      return Fail("table of another object format");
    }
    block_size_ = Be24(p_ + 5);
    table_.min_update_index = Be64(p_ + 8);
    table_.max_update_index = Be64(p_ + 16);
    if (table_.min_update_index > table_.max_update_index) return Fail("update index range reversed");

    const uint8_t* f = p_ + size_ - footer;
    if (std::memcmp(f, p_, header_) != 0) return Fail("footer does not repeat the header");
    if (crc32(0, f, static_cast<uInt>(footer - 4)) != Be32(f + footer - 4)) return Fail("footer checksum mismatch");
    const uint8_t* at = f + header_;
    // The second field packs two values: the position in the upper bits and, in the lowest 5, the
    // length of abbreviated object ids, which is shifted away.
    Footer ft{Be64(at), Be64(at + 8) >> 5, Be64(at + 16), Be64(at + 24), Be64(at + 32)};
    footer_start_ = size_ - footer;
    // The reference blocks end where the first later section begins.
    size_t ref_end = footer_start_;
    for (uint64_t pos : {ft.ref_index, ft.obj, ft.obj_index, ft.log, ft.log_index}) {
      if (pos == 0) continue;
      if (pos < header_ || pos > footer_start_) return Fail("section position outside the file");
      ref_end = std::min(ref_end, static_cast<size_t>(pos));
    }
    if (auto s = ReadRefBlocks(ref_end); !s) return std::unexpected(s.error());
    return std::move(table_);
  }

 private:
  std::unexpected<Error> Fail(std::string_view what) const { return std::unexpected(Corrupt(what)); }

  Status ReadRefBlocks(size_t ref_end) {
    // The first block counts from the start of the file, header included. In version 1 a first
    // block of length 300 covers bytes 0 to 299, with its type at 24 and its records from 28.
    size_t block_start = 0;
    size_t type_at = header_;
    while (type_at < ref_end) {
      const uint8_t type = p_[type_at];
      if (type != 'r') {
        // A log-only table begins with its log at once; the other sections are
        // where the footer says. Anything else is no block at all.
        if (type == 'g' || type == 'i' || type == 'o') break;
        return Fail("unknown block type at offset " + std::to_string(type_at));
      }
      if (ref_end - type_at < 4) return Fail("truncated block header");
      const size_t block_len = Be24(p_ + type_at + 1);
      const size_t block_end = block_start + block_len;
      // The lower limit leaves room for the 4-byte block header and the 2-byte restart count,
      // which keeps the first subtractions in ReadRefBlock from wrapping.
      if (block_len > ref_end - block_start || block_end < type_at + 4 + 2)
        return Fail("block length outside the file at offset " + std::to_string(type_at));
      if (block_size_ != 0 && block_len > block_size_) return Fail("block longer than the table's block size");
      if (auto s = ReadRefBlock(block_start, type_at + 4, block_end); !s) return s;
      // Aligned tables pad each block to the block size; unaligned ones do not.
      block_start = block_size_ != 0 ? block_start + block_size_ : block_end;
      // Later blocks have no file header before their type byte. With a block size of 4096, a
      // first block of 300 bytes is followed by one at 4096; the last block needs no padding, as a
      // position past `ref_end` just ends the loop.
      type_at = block_start;
    }
    return {};
  }

  Status ReadRefBlock(size_t block_start, size_t records_at, size_t block_end) {
    // A block ends with its restart table: `restart_count` offsets of 3 bytes each, then the
    // 2-byte count. The records fill the space before it.
    const size_t restart_count = Be16(p_ + block_end - 2);
    if (restart_count == 0) return Fail("block without restart points");
    if ((block_end - 2 - records_at) / 3 < restart_count) return Fail("restart table larger than its block");
    const size_t restarts_at = block_end - 2 - 3 * restart_count;
    if (restarts_at <= records_at) return Fail("block without records");
    size_t next_restart = 0;
    size_t at = records_at;
    bool first = true;
    while (at < restarts_at) {
      // Restart points name record starts, in ascending order, none skipped.
      bool restart = false;
      if (next_restart < restart_count) {
        // Offsets count from the block's start, so in the first block of a version 1 table the
        // first record is at 28.
        const size_t r = block_start + Be24(p_ + restarts_at + 3 * next_restart);
        if (r < at || r >= restarts_at) return Fail("restart offset out of order or outside its block");
        if (r == at) restart = true, ++next_restart;
      }
      // The first record of a block must spell out its name even when no restart offset points to
      // it, so a block never builds on the one before.
      if (auto s = ReadRecord(at, restarts_at, first || restart); !s) return s;
      first = false;
    }
    if (next_restart != restart_count) return Fail("restart offset not at a record");
    return {};
  }

  // Decodes the record at `at` and moves `at` past it. A name is the first `prefix` bytes of the
  // previous name plus a suffix: after "refs/heads/main", prefix 11 and the suffix "next" give
  // "refs/heads/next".
  Status ReadRecord(size_t& at, size_t end, bool full_name) {
    uint64_t prefix = 0, suffix_and_type = 0, delta = 0;
    if (!ReadVarint(p_, at, end, prefix) || !ReadVarint(p_, at, end, suffix_and_type)) return Fail("truncated record");
    // The low 3 bits hold the value type: 33 is 4 * 8 + 1, so 4 bytes of suffix and type 1.
    const uint64_t suffix = suffix_and_type >> 3;
    const auto type = static_cast<uint8_t>(suffix_and_type & 7);
    if (full_name && prefix != 0) return Fail("prefix-compressed name at a restart point");
    if (prefix > last_name_.size()) return Fail("prefix longer than the previous name");
    if (suffix > end - at) return Fail("name runs past its block");
    std::string name = last_name_.substr(0, prefix);
    name.append(reinterpret_cast<const char*>(p_ + at), suffix);
    at += suffix;
    // `last_name_` is not reset between blocks, so names ascend strictly over the whole table and
    // duplicates are refused. Lookup's binary search needs this order.
    if (name.empty() || (have_last_ && name <= last_name_)) return Fail("names out of order");
    if (!ReadVarint(p_, at, end, delta)) return Fail("truncated record");
    // Parse has checked that the range is not reversed, so the difference cannot wrap. With
    // indexes 5 to 8, `delta` may be 0 to 3.
    if (delta > table_.max_update_index - table_.min_update_index)
      return Fail("update index outside the table's range");
    ReftableRecord rec;
    rec.update_index = table_.min_update_index + delta;
    switch (type) {
      // A deletion has no value bytes. The record is kept because it has to hide the name in older
      // tables.
      case 0: rec.type = ReftableRecord::Type::Deletion; break;
      case 1:
      case 2: {
        const size_t n = type == 1 ? hash_ : 2 * hash_;
        if (n > end - at) return Fail("object name runs past its block");
        rec.type = type == 1 ? ReftableRecord::Type::Hash : ReftableRecord::Type::Peeled;
        rec.hash = ObjectId::FromRaw(p_ + at, hash_);
        if (type == 2) rec.peeled = ObjectId::FromRaw(p_ + at + hash_, hash_);
        at += n;
        break;
      }
      case 3: {
        uint64_t len = 0;
        if (!ReadVarint(p_, at, end, len) || len > end - at) return Fail("symbolic target runs past its block");
        rec.type = ReftableRecord::Type::Symbolic;
        rec.target.assign(reinterpret_cast<const char*>(p_ + at), len);
        at += len;
        break;
      }
      default: return Fail("unknown value type " + std::to_string(type));
    }
    last_name_ = name;
    have_last_ = true;
    rec.name = std::move(name);
    table_.records.push_back(std::move(rec));
    return {};
  }

  const uint8_t* p_;
  size_t size_;
  size_t hash_;
  size_t header_ = kHeaderV1;
  size_t block_size_ = 0;
  size_t footer_start_ = 0;
  std::string last_name_;
  bool have_last_ = false;
  ReftableTable table_;
};

// The name is joined to the stack's directory, so it must stay a single path component: separators
// could lead elsewhere, and ':' has a meaning of its own in Windows paths.
bool IsSafeTableName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

struct Stack {
  std::vector<ReftableTable> tables;  // oldest first
};

// Reads the stack of `reftable_dir` whole: the list, then every table it names.
// nullopt when a table named has gone, so that the caller reads the list again.
Result<std::optional<Stack>> ReadStackOnce(const std::string& reftable_dir, size_t hash_size) {
  auto names = ReadTablesList(reftable_dir);
  if (!names) return std::unexpected(names.error());
  Stack stack;
  for (const std::string& name : *names) {
    const std::string path = reftable_dir + "/" + name;
    std::string content;
    if (int err = ReadRegularFile(path, content, kMaxTableSize); err != 0) {
      if (IsMissing(err)) return std::optional<Stack>();
      return std::unexpected(ReadError(path, err, kMaxTableSize));
    }
    auto table = ParseReftable(content, hash_size);
    if (!table) return Fail("corrupt reftable " + path, table.error());
    // Each table records later updates than the one below it.
    if (!stack.tables.empty() && table->min_update_index <= stack.tables.back().max_update_index) {
      // If the table below covers updates 1 to 4, this one must start at 5 or later. Merge and
      // Lookup take list order for age.
      return std::unexpected(Corrupt("corrupt reftable stack: " + path + " is older than the table below it"));
    }
    stack.tables.push_back(std::move(*table));
  }
  return std::optional<Stack>(std::move(stack));
}

Result<Stack> ReadStack(const std::string& reftable_dir, size_t hash_size) {
  // Only a vanished table leads to another attempt; other errors return at once. A retry starts
  // from nothing, so tables of two different lists are never mixed.
  for (int attempt = 0; attempt < kListAttempts; ++attempt) {
    auto stack = ReadStackOnce(reftable_dir, hash_size);
    if (!stack) return std::unexpected(stack.error());
    if (*stack) return std::move(**stack);
  }
  return std::unexpected(
      Corrupt("corrupt reftable stack: " + reftable_dir + "/tables.list names a table that does not exist"));
}

// A peeled record gives the hash of the tag object itself. Callers sort out deletions first, since
// those have no hash to give.
Reference ToReference(const ReftableRecord& rec) {
  Reference ref;
  ref.name = rec.name;
  if (rec.type == ReftableRecord::Type::Symbolic) {
    ref.kind = ReferenceKind::Symbolic;
    ref.target = rec.target;
  } else {
    ref.kind = ReferenceKind::Hash;
    ref.hash = rec.hash;
  }
  return ref;
}

// The stack's live records by name: the newest table's record of each name,
// deletions dropped. `keep` picks the names taken from this stack.
template <typename Keep>
void Merge(const Stack& stack, Keep keep, std::map<std::string, const ReftableRecord*>& out) {
  // Holds deletions too until all tables are in; dropping one early would bring back an older
  // record of that name. The pointers refer to records inside `stack`, which must outlive `out`.
  std::map<std::string, const ReftableRecord*> merged;
  for (const ReftableTable& t : stack.tables) {
    for (const ReftableRecord& r : t.records) {
      if (keep(r.name)) merged[r.name] = &r;
    }
  }
  for (auto& [name, rec] : merged) {
    if (rec->type != ReftableRecord::Type::Deletion) out.emplace(name, rec);
  }
}

}  // namespace

Result<ReftableTable> ParseReftable(std::string_view data, size_t hash_size) { return Parser(data, hash_size).Parse(); }

Result<std::vector<std::string>> ReadTablesList(const std::string& reftable_dir) {
  const std::string path = reftable_dir + "/tables.list";
  std::string content;
  if (int err = ReadRegularFile(path, content, kMaxTablesListSize); err != 0) {
    if (IsMissing(err)) return std::vector<std::string>{};
    return std::unexpected(ReadError(path, err, kMaxTablesListSize));
  }
  std::vector<std::string> names;
  std::string_view rest = content;
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (line.empty()) continue;
    if (!IsSafeTableName(line)) {
      return std::unexpected(
          Corrupt("corrupt reftable stack: " + path + " names a path outside its directory: " + std::string(line)));
    }
    names.emplace_back(line);
  }
  return names;
}

Result<std::vector<Reference>> ReftableReferenceStore::List() const {
  const bool linked = dirs_.git_dir != dirs_.common_dir;
  std::map<std::string, const ReftableRecord*> live;
  auto common = ReadStack(dirs_.common_dir + "/reftable", hash_size_);
  if (!common) return std::unexpected(common.error());
  // Declared outside the branch because `live` points into its records until the end of the
  // function.
  Stack own;
  if (linked) {
    auto s = ReadStack(dirs_.git_dir + "/reftable", hash_size_);
    if (!s) return std::unexpected(s.error());
    own = std::move(*s);
    // Each stack is taken only for its own kind of name, so a per-work-tree record in the common
    // stack does not show up in a linked work tree.
    Merge(own, IsPerWorktreeReference, live);
    Merge(
        *common, [](std::string_view n) { return !IsPerWorktreeReference(n); }, live);
  } else {
    Merge(
        *common, [](std::string_view) { return true; }, live);
  }
  std::vector<Reference> out;
  out.reserve(live.size());
  if (auto head = live.find("HEAD"); head != live.end()) out.push_back(ToReference(*head->second));
  for (const auto& [name, rec] : live) {
    // Pseudo-references such as ORIG_HEAD are left out of the list. The map gives the rest in byte
    // order.
    if (name == "HEAD" || !name.starts_with("refs/") || !IsValidReferenceName(name)) continue;
    out.push_back(ToReference(*rec));
  }
  return out;
}

Result<Reference> ReftableReferenceStore::Lookup(std::string_view name) const {
  if (!IsValidReferenceName(name)) return Fail("reference not found", ErrorCode::NotFound);
  const bool own = dirs_.git_dir != dirs_.common_dir && IsPerWorktreeReference(name);
  auto stack = ReadStack((own ? dirs_.git_dir : dirs_.common_dir) + "/reftable", hash_size_);
  if (!stack) return std::unexpected(stack.error());
  for (auto t = stack->tables.rbegin(); t != stack->tables.rend(); ++t) {
    // Finds the first name not less than `name`, so equality is still to be tested.
    auto it = std::lower_bound(t->records.begin(), t->records.end(), name,
                               [](const ReftableRecord& r, std::string_view n) { return r.name < n; });
    if (it == t->records.end() || it->name != name) continue;
    // A deletion in a newer table settles the matter: going on would find the older value it
    // removed.
    if (it->type == ReftableRecord::Type::Deletion) break;
    return ToReference(*it);
  }
  return Fail("reference not found", ErrorCode::NotFound);
}

}  // namespace quorvix::repo
