#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "repo/object_store.h"

namespace quorvix::diffstat {

// How far into a content the binary test looks.
inline constexpr size_t kBinaryProbe = 8000;

// Files larger than this count as binary without being read, as git's default
// core.bigFileThreshold makes them: their size comes from the object's header,
// and neither line counting nor rename pairing inflates them.
inline constexpr uint64_t kBigFileThreshold = uint64_t{512} << 20;

// A content is binary when a NUL byte occurs in its first kBinaryProbe bytes.
// Binary contents count no lines, and rename detection keeps their CRs.
inline bool IsBinaryContent(std::string_view content) {
  if (content.empty()) return false;  // an absent side has no data pointer at all
  return std::memchr(content.data(), 0, std::min(content.size(), kBinaryProbe)) != nullptr;
}

// A file read with kBigFileThreshold as its limit: binary when it was too large
// to be read, or by its content.
inline bool IsBinaryFile(const repo::RawObject& file) { return !file.loaded() || IsBinaryContent(file.data()); }

}  // namespace quorvix::diffstat
