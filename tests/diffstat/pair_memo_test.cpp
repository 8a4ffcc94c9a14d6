/*
 * Exercises PairMemo, which caches results under an ordered pair of object ids, through Get, which
 * takes a key and a callable to run when nothing is kept. The callable returns a failure, or a
 * value with a flag saying whether to keep it. The single-threaded tests count callable runs to
 * tell a kept value from a fresh one. The threaded tests use promises to hold one computation open
 * while a second thread asks for the same key.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "diffstat/pair_memo.h"

namespace {

using namespace quorvix::repo;
using namespace quorvix::diffstat;
using Memo = PairMemo<int>;

// Sets one byte per id; equal arguments give equal keys only if ObjectId starts its other bytes
// alike.
Memo::Key KeyOf(uint8_t a, uint8_t b) {
  ObjectId x, y;
  x.bytes[0] = a;
  y.bytes[0] = b;
  return {x, y};
}

TEST(PairMemo, KeepsOnlyWhatComputeAsksToKeepAndNeverAFailure) {
  Memo memo(16);
  int calls = 0;
  auto get = [&](Memo::Key key, quorvix::Result<Memo::Computed> r) {
    return memo.Get(key, [&] {
      ++calls;
      return r;
    });
  };
  EXPECT_EQ(*get(KeyOf(1, 2), Memo::Computed{7, true}), 7);
  EXPECT_EQ(*get(KeyOf(1, 2), Memo::Computed{99, true}), 7);  // kept
  EXPECT_EQ(*get(KeyOf(2, 1), Memo::Computed{8, true}), 8);   // the order of the pair matters
  EXPECT_EQ(calls, 2);

  // With the flag false the second Get runs its callable too, so calls goes from 2 to 4.
  EXPECT_EQ(*get(KeyOf(3, 4), Memo::Computed{5, false}), 5);
  EXPECT_EQ(*get(KeyOf(3, 4), Memo::Computed{6, false}), 6);
  EXPECT_EQ(calls, 4);

  auto failed = get(KeyOf(5, 6), quorvix::Fail("object not found", quorvix::ErrorCode::NotFound));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "object not found");
  EXPECT_EQ(*get(KeyOf(5, 6), Memo::Computed{9, true}), 9);
  EXPECT_EQ(calls, 6);
}

TEST(PairMemo, PastItsCapacityComputesWithoutKeeping) {
  Memo memo(1);
  int calls = 0;
  auto compute = [&] {
    ++calls;
    // The value is the run number, so each result shows which run produced it: (2, 2) gives 2 then
    // 3, while (1, 1) still gives 1 because a full memo does not evict it.
    return quorvix::Result<Memo::Computed>(Memo::Computed{calls, true});
  };
  EXPECT_EQ(*memo.Get(KeyOf(1, 1), compute), 1);
  EXPECT_EQ(*memo.Get(KeyOf(2, 2), compute), 2);
  EXPECT_EQ(*memo.Get(KeyOf(2, 2), compute), 3);
  EXPECT_EQ(*memo.Get(KeyOf(1, 1), compute), 1);
}

TEST(PairMemo, APairBeingComputedIsWaitedForNotComputedAgain) {
  Memo memo(16);
  std::atomic<int> calls{0};
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  auto slow = [&] {
    ++calls;
    started.set_value();
    released.wait();
    return quorvix::Result<Memo::Computed>(Memo::Computed{42, true});
  };
  auto first = std::async(std::launch::async, [&] { return memo.Get(KeyOf(1, 2), slow); });
  // Ensures the first computation is under way before the second thread starts.
  started.get_future().wait();
  auto second = std::async(std::launch::async, [&] {
    return memo.Get(KeyOf(1, 2), [&] {
      ++calls;
      return quorvix::Result<Memo::Computed>(Memo::Computed{0, true});
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Must come before first.get(), which would otherwise block forever on the held computation.
  release.set_value();
  EXPECT_EQ(*first.get(), 42);
  EXPECT_EQ(*second.get(), 42);
  EXPECT_EQ(calls.load(), 1);
}

TEST(PairMemo, AWaiterComputesItselfWhenTheFirstComputationFails) {
  Memo memo(16);
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  auto first = std::async(std::launch::async, [&] {
    return memo.Get(KeyOf(1, 2), [&]() -> quorvix::Result<Memo::Computed> {
      started.set_value();
      released.wait();
      return quorvix::Fail("read failed", quorvix::ErrorCode::IO);
    });
  });
  started.get_future().wait();
  auto second = std::async(std::launch::async, [&] {
    return memo.Get(KeyOf(1, 2), [] { return quorvix::Result<Memo::Computed>(Memo::Computed{5, true}); });
  });
  // Gives the second thread time to start waiting; if it arrives later, it still computes 5, since
  // the failure was not kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.set_value();
  EXPECT_FALSE(first.get());
  EXPECT_EQ(*second.get(), 5);
}

}  // namespace
