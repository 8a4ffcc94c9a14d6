#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace quorvix::diffstat {

// How far into a content the binary test looks.
inline constexpr size_t kBinaryProbe = 8000;

// A content is binary when a NUL byte occurs in its first kBinaryProbe bytes.
// Binary contents count no lines, and rename detection keeps their CRs.
inline bool IsBinaryContent(std::string_view content) {
  if (content.empty()) return false;  // an absent side has no data pointer at all
  return std::memchr(content.data(), 0, std::min(content.size(), kBinaryProbe)) != nullptr;
}

}  // namespace quorvix::diffstat
