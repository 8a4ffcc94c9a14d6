#include "collect/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>

namespace quorvix::collect {
namespace {

// An exception in any thread (std::bad_alloc above all) reaches the caller once
// the threads have stopped, instead of ending the process from a worker.
TEST(ParallelFor, AnExceptionReachesTheCaller) {
  for (size_t threads : {1, 2, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::atomic<size_t> calls{0};
    EXPECT_THROW(ParallelFor(1000, threads,
                             [&](size_t i) {
                               ++calls;
                               if (i == 500) throw std::bad_alloc();
                             }),
                 std::bad_alloc);
    EXPECT_LT(calls.load(), 1000u) << "indexes were handed out after the exception";
  }
}

}  // namespace
}  // namespace quorvix::collect
