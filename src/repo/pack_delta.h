#pragma once

// Git's delta format, as packs store an object against its base: two sizes
// (base and result, little-endian base-128), then instructions that copy a range
// of the base or insert bytes of their own. Pure: no pack, no allocation but the
// result's.

#include <cstdint>
#include <optional>

#include "repo/object_store.h"

namespace quorvix::repo {

// Reads one of the delta header's sizes at `p`, moving `p` past it; false when
// the data ends first or the size runs past 64 bits.
bool ReadDeltaSize(const uint8_t*& p, const uint8_t* end, uint64_t& size);

// The delta [p, end) applied to `base`, of the base's type; nothing when the
// delta does not fit the base: its source size is not the base's, an
// instruction copies from outside the base or writes past the declared result,
// an instruction is cut short or reserved (0), or the result falls short of its
// declared size. Nothing is allocated before the whole delta is checked.
std::optional<RawObject> ApplyDelta(const RawObject& base, const uint8_t* p, const uint8_t* end);

}  // namespace quorvix::repo
