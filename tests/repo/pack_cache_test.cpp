// The cache of resolved pack entries on its own: its byte budget, the size past
// which an object is not kept, and which entry leaves first.

#include "repo/pack_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quorvix::repo {
namespace {

RawObject Blob(size_t size) {
  auto owner = std::make_shared<std::string>(size, 'b');
  return RawObject(owner, ObjectType::Blob, *owner);
}

// Each entry costs its size and 64 bytes; one larger than an eighth of the
// budget is not kept.
TEST(ResolvedCache, KeepsEntriesUpToAnEighthOfTheBudget) {
  ResolvedCache cache(800);
  cache.Put(nullptr, 1, Blob(100));
  cache.Put(nullptr, 2, Blob(101));
  EXPECT_TRUE(cache.Get(nullptr, 1));
  EXPECT_FALSE(cache.Get(nullptr, 2));
  EXPECT_FALSE(cache.Get(nullptr, 3));
}

TEST(ResolvedCache, LeastRecentlyUsedLeavesFirstWithinTheBudget) {
  ResolvedCache cache(800);  // four entries of 100 bytes (164 each) fit, five do not
  for (uint64_t at = 1; at <= 4; ++at) cache.Put(nullptr, at, Blob(100));
  for (uint64_t at = 1; at <= 4; ++at) EXPECT_TRUE(cache.Get(nullptr, at)) << at;
  ASSERT_TRUE(cache.Get(nullptr, 1));  // 2 is now the least recently used
  cache.Put(nullptr, 5, Blob(100));
  EXPECT_FALSE(cache.Get(nullptr, 2));
  for (uint64_t at : {1, 3, 4, 5}) EXPECT_TRUE(cache.Get(nullptr, at)) << at;
  // The same place again changes nothing.
  cache.Put(nullptr, 5, Blob(10));
  EXPECT_EQ(cache.Get(nullptr, 5)->size(), 100u);
}

}  // namespace
}  // namespace quorvix::repo
