// The object store over packs, indexes and loose objects built from the input with
// structure: whole entries and deltas (by offset; by name of another entry, of
// itself, of a loose object, of nothing), true and forged sizes, delta
// instructions in and out of their base, compressed data cut or flipped, indexes
// of version 1 and 2 with tables of 64-bit offsets, both files cut short.
//
// Every read ends with the object or a NotFound/Corrupt error; a read that
// succeeds agrees with the header read and with a read bounded below its size;
// an entry written whole and left intact reads back as written.

#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/pack_format.h"
#include "fuzz_util.h"
#include "repo/object_store.h"

namespace {

namespace fs = std::filesystem;
using quorvix::ErrorCode;
using quorvix::repo::kSha1Size;
using quorvix::repo::ObjectId;
using quorvix::repo::ObjectStore;
using quorvix::repo::ObjectType;

// Results are read whole only up to this size, so that a legitimate chain of
// deltas cannot make the harness itself run out of memory.
constexpr uint64_t kWholeReadLimit = uint64_t{1} << 22;

struct Entry {
  int type = 3;
  std::string data;     // what the entry inflates to
  std::string name;     // 20 raw bytes
  uint64_t size = 0;    // in the header
  size_t ofs_base = 0;  // type 6
  std::string ref;      // type 7: 20 raw bytes
  bool intact = true;   // written whole, its size true, its stream untouched
};

// A delta with instructions that mostly fit a base of `base_size`, some that do not.
std::string MakeDelta(FuzzedDataProvider& in, uint64_t base_size) {
  std::string ops;
  uint64_t target = 0;
  const int count = in.ConsumeIntegralInRange(0, 16);
  for (int k = 0; k < count; ++k) {
    if (in.ConsumeBool()) {
      const uint64_t off = in.ConsumeIntegralInRange<uint64_t>(0, base_size + 2);
      const uint64_t len = in.ConsumeIntegralInRange<uint64_t>(1, 0x10000);
      ops += qxtest::DeltaCopy(off, len);
      target += len;
    } else {
      std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 127));
      if (bytes.empty()) bytes = "x";
      ops += static_cast<char>(bytes.size()) + bytes;
      target += bytes.size();
    }
  }
  const uint64_t declared_base = in.ConsumeBool() ? base_size : in.ConsumeIntegral<uint32_t>();
  if (in.ConsumeIntegralInRange(0, 7) == 0) target = in.ConsumeIntegral<uint64_t>();
  return qxtest::DeltaSize(declared_base) + qxtest::DeltaSize(target) + ops;
}

std::string RawName(FuzzedDataProvider& in, size_t index) {
  std::string name(20, '\0');
  name[0] = static_cast<char>(in.ConsumeIntegral<uint8_t>());
  name[1] = static_cast<char>(index);
  name[2] = static_cast<char>(index >> 8);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider in(bytes, size);
  // Files are rewritten in place and directories kept: creating them made up most
  // of a run's time on a disk's file system.
  static const std::string objects = [] {
    std::string dir = fs::is_directory("/dev/shm") ? "/dev/shm/qxfuzz-pack-XXXXXX" : qxfuzz::ScratchDir() + "/XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) abort();
    fs::create_directories(dir + "/objects/pack");
    return dir + "/objects";
  }();
  static std::vector<std::string> written;  // the last run's loose objects
  std::error_code ec;
  for (const std::string& path : written) fs::remove(path, ec);
  written.clear();

  // Loose objects, some of them bases of deltas by name.
  std::vector<std::string> loose_names;
  const int loose = in.ConsumeIntegralInRange(0, 2);
  for (int k = 0; k < loose; ++k) {
    std::string name = RawName(in, 0x8000 + k);
    const std::string content = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 64));
    std::string whole = "blob " + std::to_string(content.size());
    whole.push_back('\0');
    whole += content;
    std::string file = qxtest::Deflate(whole, 1);
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: file.resize(in.ConsumeIntegralInRange<size_t>(0, file.size())); break;
      case 1:
        if (!file.empty()) file[in.ConsumeIntegralInRange<size_t>(0, file.size() - 1)] ^= 0x5a;
        break;
      default: break;
    }
    const std::string hex = ObjectId::FromRaw(reinterpret_cast<const uint8_t*>(name.data()), kSha1Size).Hex();
    fs::create_directories(objects + "/" + hex.substr(0, 2));
    written.push_back(objects + "/" + hex.substr(0, 2) + "/" + hex.substr(2));
    qxfuzz::WriteWholeFile(written.back(), file);
    loose_names.push_back(std::move(name));
  }

  // The entries, in pack order.
  std::vector<Entry> entries;
  const size_t count = in.ConsumeIntegralInRange<size_t>(1, 8);
  for (size_t i = 0; i < count; ++i) {
    Entry e;
    e.name = i > 0 && in.ConsumeIntegralInRange(0, 15) == 0 ? entries[i - 1].name : RawName(in, i);
    const int kind = in.ConsumeIntegralInRange(0, 3);
    if (kind == 0 || i == 0) {
      e.type = in.ConsumeIntegralInRange(1, 4);
      e.data = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 256));
    } else if (kind == 1) {
      e.type = 6;
      e.ofs_base = in.ConsumeIntegralInRange<size_t>(0, i - 1);
      e.data = MakeDelta(in, entries[e.ofs_base].data.size());
      e.intact = false;
    } else {
      e.type = 7;
      // Another entry, this one, a loose object or a name nothing has.
      const size_t pick = in.ConsumeIntegralInRange<size_t>(0, count + loose_names.size());
      e.ref = pick < count                        ? (pick < i ? entries[pick].name : RawName(in, pick))
              : pick < count + loose_names.size() ? loose_names[pick - count]
                                                  : std::string(20, '\x77');
      e.data = MakeDelta(in, pick < i ? entries[pick].data.size() : 4);
      e.intact = false;
    }
    e.size = e.data.size();
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
      e.size = in.ConsumeBool() ? in.ConsumeIntegral<uint64_t>() : e.size + in.ConsumeIntegralInRange(-2, 2);
      e.intact = false;
    }
    entries.push_back(std::move(e));
  }

  std::string pack = "PACK";
  qxtest::PutBe32(pack, in.ConsumeIntegralInRange(0, 15) == 0 ? in.ConsumeIntegral<uint32_t>() : 2);
  const bool forged_count = in.ConsumeIntegralInRange(0, 15) == 0;
  qxtest::PutBe32(pack, forged_count ? in.ConsumeIntegral<uint32_t>() : static_cast<uint32_t>(count));
  std::vector<uint64_t> offsets;
  for (Entry& e : entries) {
    const uint64_t at = pack.size();
    offsets.push_back(at);
    pack += qxtest::EntryHeader(e.type, e.size);
    if (e.type == 6) {
      uint64_t back = at - offsets[e.ofs_base];
      if (in.ConsumeIntegralInRange(0, 15) == 0) back = in.ConsumeIntegral<uint64_t>();  // anywhere, or itself
      pack += qxtest::OffsetBack(back);
    } else if (e.type == 7) {
      pack += e.ref;
    }
    std::string stream = qxtest::Deflate(e.data, 1);
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0:
        stream.resize(in.ConsumeIntegralInRange<size_t>(0, stream.size()));
        e.intact = false;
        break;
      case 1:
        stream[in.ConsumeIntegralInRange<size_t>(0, stream.size() - 1)] ^=
            static_cast<char>(in.ConsumeIntegralInRange(1, 255));
        e.intact = false;
        break;
      default: break;
    }
    pack += stream;
  }
  std::string checksum = in.ConsumeBytesAsString(20);
  checksum.resize(20, 'c');
  pack += checksum;

  // The index, names in order.
  const int version = in.ConsumeBool() ? 2 : 1;
  const bool large = version == 2 && in.ConsumeBool();
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return entries[a].name < entries[b].name; });
  std::string idx;
  if (version == 2) {
    idx = "\377tOc";
    qxtest::PutBe32(idx, 2);
  }
  uint32_t fanout[256] = {};
  for (const Entry& e : entries) ++fanout[static_cast<unsigned char>(e.name[0])];
  for (uint32_t b = 0, total = 0; b < 256; ++b) {
    total += fanout[b];
    qxtest::PutBe32(idx, total);
  }
  if (in.ConsumeIntegralInRange(0, 15) == 0) {
    idx[(version == 2 ? 8 : 0) + 4 * in.ConsumeIntegralInRange(0, 255) + 3] ^= 0x01;  // a fan-out out of order
  }
  auto offset_of = [&](size_t k) {
    uint64_t off = offsets[order[k]];
    if (in.ConsumeIntegralInRange(0, 31) == 0) {
      off = in.ConsumeIntegral<uint32_t>();
      entries[order[k]].intact = false;
    }
    return off;
  };
  if (version == 1) {
    for (size_t k = 0; k < count; ++k) {
      qxtest::PutBe32(idx, static_cast<uint32_t>(offset_of(k)));
      idx += entries[order[k]].name;
    }
  } else {
    for (size_t i : order) idx += entries[i].name;
    for (size_t k = 0; k < count; ++k) qxtest::PutBe32(idx, 0);  // CRCs, which readers of objects do not check
    std::vector<uint64_t> table;
    for (size_t k = 0; k < count; ++k) {
      const uint64_t off = offset_of(k);
      if (large && in.ConsumeBool()) {
        const bool outside = in.ConsumeIntegralInRange(0, 3) == 0;  // past the table
        qxtest::PutBe32(idx, 0x80000000u | static_cast<uint32_t>(outside ? count + 1 : table.size()));
        table.push_back(off);
      } else {
        qxtest::PutBe32(idx, static_cast<uint32_t>(off));
      }
    }
    for (uint64_t off : table) {
      qxtest::PutBe32(idx, static_cast<uint32_t>(off >> 32));
      qxtest::PutBe32(idx, static_cast<uint32_t>(off));
    }
  }
  idx += in.ConsumeIntegralInRange(0, 15) == 0 ? std::string(20, 'x') : checksum;
  idx += std::string(20, 'i');

  // Files cut short.
  bool files_intact = !forged_count && pack.compare(4, 4, std::string("\0\0\0\2", 4)) == 0 &&
                      idx.substr(idx.size() - 40, 20) == checksum;
  if (in.ConsumeIntegralInRange(0, 15) == 0) {
    pack.resize(in.ConsumeIntegralInRange<size_t>(0, pack.size()));
    files_intact = false;
  }
  if (in.ConsumeIntegralInRange(0, 15) == 0) {
    idx.resize(in.ConsumeIntegralInRange<size_t>(0, idx.size()));
    files_intact = false;
  }
  qxfuzz::WriteWholeFile(objects + "/pack/pack-f.pack", pack);
  qxfuzz::WriteWholeFile(objects + "/pack/pack-f.idx", idx);

  auto store = ObjectStore::Open(objects);
  QXFUZZ_CHECK(store.has_value());
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  for (const std::string& n : loose_names) names.push_back(n);
  names.push_back(std::string(20, '\x77'));
  for (size_t i = 0; i < names.size(); ++i) {
    const ObjectId id = ObjectId::FromRaw(reinterpret_cast<const uint8_t*>(names[i].data()), kSha1Size);
    auto header = (*store)->ReadHeader(id);
    if (!header) {
      QXFUZZ_CHECK(header.error().Has(ErrorCode::NotFound) || header.error().Has(ErrorCode::Corrupt));
    } else if (header->first > 0) {
      auto bounded = (*store)->Read(id, header->second, header->first - 1);
      QXFUZZ_CHECK(bounded.has_value() && !bounded->loaded() && bounded->size() == header->first);
    }
    if (header && header->first > kWholeReadLimit) continue;
    auto whole = (*store)->Read(id, header ? header->second : ObjectType::Blob, kWholeReadLimit);
    if (!whole) {
      QXFUZZ_CHECK(whole.error().Has(ErrorCode::NotFound) || whole.error().Has(ErrorCode::Corrupt));
      continue;
    }
    // What reads whole has a header that agrees with it.
    QXFUZZ_CHECK(whole->data().size() == whole->size() || !whole->loaded());
    QXFUZZ_CHECK(header && header->first == whole->size() && header->second == whole->type());
    if (i < entries.size() && entries[i].intact && files_intact && entries[i].type == 3 && whole->loaded()) {
      bool unique = std::count(names.begin(), names.end(), entries[i].name) == 1;
      if (unique) QXFUZZ_CHECK(whole->data() == entries[i].data);
    }
  }
  return 0;
}
