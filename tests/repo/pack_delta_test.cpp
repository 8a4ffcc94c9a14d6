// Delta application on its own: what git's delta format allows and what it must
// refuse before anything is allocated.

#include "repo/pack_delta.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/pack_format.h"

namespace quorvix::repo {
namespace {

using qxtest::DeltaCopy;
using qxtest::DeltaSize;

// The bytes sit in a shared string that is handed over together with the view of them, so they
// need not end with this function's locals.
RawObject Blob(std::string content) {
  auto owner = std::make_shared<std::string>(std::move(content));
  return RawObject(owner, ObjectType::Blob, *owner);
}

// Turns a refusal into nullopt, so that one comparison covers both good and bad deltas. A result
// must also keep the type of its base.
std::optional<std::string> Apply(const RawObject& base, const std::string& delta) {
  const auto* p = reinterpret_cast<const uint8_t*>(delta.data());
  auto out = ApplyDelta(base, p, p + delta.size());
  if (!out) return std::nullopt;
  EXPECT_EQ(out->type(), base.type());
  return std::string(out->data());
}

// An insert instruction is its own byte count followed by the bytes: "abcd" becomes 0x04 and four
// letters. Only 1 to 127 bytes can be passed: 0 is the reserved instruction, and from 128 on the
// high bit would make it a copy.
std::string Insert(const std::string& bytes) { return std::string(1, static_cast<char>(bytes.size())) + bytes; }

TEST(ApplyDelta, Cases) {
  const RawObject base = Blob("0123456789");
  // Each delta opens with two sizes, the base's and then the result's; this is the first of them
  // for the ten-byte base.
  const std::string ten = DeltaSize(10);
  struct Case {
    const char* name;
    std::string delta;
    // An empty string is a valid result, nullopt a refusal. In "copies and inserts", three bytes
    // from offset 2 give "234" and the insert adds four, which makes the declared 7. The lone 0x91
    // announces one offset byte and one length byte, and neither follows.
    std::optional<std::string> want;
  } cases[] = {
      {"copy of the whole base", ten + DeltaSize(10) + DeltaCopy(0, 10), "0123456789"},
      {"copies and inserts", ten + DeltaSize(7) + DeltaCopy(2, 3) + Insert("abcd"), "234abcd"},
      {"copy ending at the base's last byte", ten + DeltaSize(3) + DeltaCopy(7, 3), "789"},
      {"empty result", ten + DeltaSize(0), ""},
      {"copy past the end of the base", ten + DeltaSize(3) + DeltaCopy(8, 3), std::nullopt},
      {"copy starting at the base's end", ten + DeltaSize(1) + DeltaCopy(10, 1), std::nullopt},
      {"source size other than the base's", DeltaSize(9) + DeltaSize(3) + DeltaCopy(0, 3), std::nullopt},
      {"copy past the declared result", ten + DeltaSize(2) + DeltaCopy(0, 3), std::nullopt},
      {"insert past the declared result", ten + DeltaSize(2) + Insert("abc"), std::nullopt},
      {"result short of its declared size", ten + DeltaSize(5) + DeltaCopy(0, 3), std::nullopt},
      {"reserved instruction 0", ten + DeltaSize(1) + std::string(1, '\0') + Insert("a"), std::nullopt},
      {"copy cut short", ten + DeltaSize(1) + "\x91", std::nullopt},
      {"insert cut short",
       ten + DeltaSize(3) +
           "\x03"
           "ab",
       std::nullopt},
      {"header cut short", "\x8a", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Apply(base, c.delta), c.want) << c.name;
}

// A copy's length 0 stands for 64 KiB: exactly what a base of 64 KiB holds, one
// byte more than a base one byte shorter does.
TEST(ApplyDelta, LengthZeroCopiesSixtyFourKibibytes) {
  const std::string big(0x10000, 'x');
  // 0x80 is a copy with no offset or length bytes, so both are 0 and the length is read as
  // 0x10000.
  EXPECT_EQ(Apply(Blob(big), DeltaSize(0x10000) + DeltaSize(0x10000) + "\x80"), big);
  EXPECT_EQ(Apply(Blob(big.substr(1)), DeltaSize(0xffff) + DeltaSize(0x10000) + "\x80"), std::nullopt);
}

TEST(ReadDeltaSize, Base128UpTo64Bits) {
  auto read = [](const std::string& bytes) -> std::optional<uint64_t> {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    uint64_t size = 0;
    if (!ReadDeltaSize(p, p + bytes.size(), size)) return std::nullopt;
    // The pointer must end just past the size, since the instructions are read from there.
    EXPECT_EQ(p, reinterpret_cast<const uint8_t*>(bytes.data()) + DeltaSize(size).size());
    return size;
  };
  EXPECT_EQ(read(DeltaSize(0)), 0u);
  // Seven bits to a byte, lowest first: 300 is 0xac 0x02, that is 44 + 2 * 128.
  EXPECT_EQ(read(DeltaSize(300)), 300u);
  EXPECT_EQ(read(DeltaSize(UINT64_MAX)), UINT64_MAX);
  EXPECT_EQ(read(std::string(10, '\x80') + '\x01'), std::nullopt);  // past 64 bits
  EXPECT_EQ(read("\x80"), std::nullopt);                            // cut short
}

}  // namespace
}  // namespace quorvix::repo
