#pragma once

// Writing git objects the way git stores them, valid or not: loose objects, and
// packs with their indexes built entry by entry (forged sizes, deltas by offset
// and by name, bases anywhere). For fixtures that git's own commands refuse to
// make.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/pack_format.h"

namespace qxtest {

// SHA-1 of `data`: 20 raw bytes.
std::string Sha1(std::string_view data);
std::string ToHex(std::string_view raw);
std::string FromHex(std::string_view hex);
// A zlib stream of `size` bytes that repeat `unit`, made piece by piece: for
// large contents that need not be held whole.
std::string DeflateRepeated(std::string_view unit, uint64_t size);

// The name git gives an object of `type` ("blob", "tree", ...) and `content`.
std::string ObjectName(std::string_view type, std::string_view content);

// Writes a loose object into `objects_dir` (read-only, as git leaves it) and
// returns its name in hex. `type` may be any word.
std::string WriteLooseObject(const std::string& objects_dir, std::string_view type, std::string_view content);

// One entry of a pack. Types as the pack stores them: 1 commit, 2 tree, 3 blob,
// 4 tag, 6 delta by offset, 7 delta by name.
struct PackEntry {
  int type = 3;
  std::string data;              // what the entry inflates to (for a delta, the delta)
  std::string name;              // hex: the name the index gives it
  std::string ref_base;          // type 7: the base's name, hex
  size_t ofs_base = 0;           // type 6: the base's index among the entries (an earlier one)
  std::optional<uint64_t> size;  // a size for the header other than data's
  std::string deflated;          // when set, the entry's zlib stream, written in place of data's
};

PackEntry WholeEntry(int type, std::string data, std::string name);
PackEntry OfsDeltaEntry(std::string delta, std::string name, size_t base_index);
PackEntry RefDeltaEntry(std::string delta, std::string name, std::string base_name);

// A delta's header: its base's size and its result's size.
std::string DeltaHeader(uint64_t base_size, uint64_t result_size);
// A delta instruction inserting `bytes` (at most 127).
std::string DeltaInsert(std::string_view bytes);

// Writes objects_dir/pack/pack-<checksum>.{pack,idx} with the entries in this
// order, the index in `index_version` (1 or 2) listing them by name; with
// `large_offsets`, a version 2 index gives every offset through its table of
// 64-bit offsets. Returns the pack's path.
std::string WritePack(const std::string& objects_dir, const std::vector<PackEntry>& entries, int index_version = 2,
                      bool large_offsets = false);

}  // namespace qxtest
