#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvix::repo {

// The lengths of object names: SHA-1's and SHA-256's. A repository's format
// (extensions.objectFormat) decides which one all its names have.
inline constexpr size_t kSha1Size = 20;
inline constexpr size_t kSha256Size = 32;

// An object name of either length. The bytes past size() are zero, so that names
// of one length compare and hash as their bytes do.
struct ObjectId {
  std::array<uint8_t, kSha256Size> bytes{};
  uint8_t length = kSha1Size;

  // Exactly 40 or 64 hex digits; the name takes the text's length.
  static std::optional<ObjectId> FromHex(std::string_view hex);
  // The same, only for a text of `size` bytes' name (40 or 64 digits).
  static std::optional<ObjectId> FromHex(std::string_view hex, size_t size);
  // `size` (kSha1Size or kSha256Size) bytes at `raw`.
  static ObjectId FromRaw(const uint8_t* raw, size_t size);
  size_t size() const { return length; }
  const uint8_t* data() const { return bytes.data(); }
  std::string Hex() const;  // 2 * size() lower-case hex digits
  bool IsZero() const;
  auto operator<=>(const ObjectId&) const = default;
};

// True for the two lengths an object name may have.
inline bool IsHashSize(size_t size) { return size == kSha1Size || size == kSha256Size; }

struct ObjectIdHash {
  size_t operator()(const ObjectId& id) const noexcept {
    size_t h;
    static_assert(sizeof h <= sizeof id.bytes);
    __builtin_memcpy(&h, id.bytes.data(), sizeof h);
    return h;
  }
};

}  // namespace quorvix::repo
