#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvix::repo {

// A 20-byte object name.
struct ObjectId {
  std::array<uint8_t, 20> bytes{};

  static std::optional<ObjectId> FromHex(std::string_view hex);  // exactly 40 hex digits
  static ObjectId FromRaw(const uint8_t* raw);
  std::string Hex() const;  // 40 lower-case hex digits
  bool IsZero() const;
  auto operator<=>(const ObjectId&) const = default;
};

struct ObjectIdHash {
  size_t operator()(const ObjectId& id) const noexcept {
    size_t h;
    static_assert(sizeof h <= sizeof id.bytes);
    __builtin_memcpy(&h, id.bytes.data(), sizeof h);
    return h;
  }
};

}  // namespace quorvix::repo
