/*
 * Chooses a worker count and spreads an index range over threads that live for a single call, with
 * the calling thread taking a share.
 */
#include "collect/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvix::collect {

size_t WorkerThreads(std::string_view requested) {
  if (!requested.empty()) {
    std::string text(requested);
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number in range: "8" is taken, while "8x", "0" and "300" fall back
    // to the hardware count.
    if (end != nullptr && *end == '\0' && n >= 1 && n <= 256) return static_cast<size_t>(n);
  }
  // hardware_concurrency() may return 0 when the count is unknown.
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

void ParallelFor(size_t n, size_t threads, const std::function<void(size_t)>& fn) {
  threads = std::max<size_t>(1, std::min(threads, n));
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  constexpr size_t kBlock = 8;
  std::atomic<size_t> next{0};
  // An exception (std::bad_alloc above all) must not end a thread, which would
  // abort the process: the first one stops the hand-out and is thrown again here.
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (;;) {
        size_t begin = next.fetch_add(kBlock, std::memory_order_relaxed);
        if (begin >= n) return;
        // For n = 20 the blocks are [0, 8), [8, 16) and [16, 20).
        size_t end = std::min(n, begin + kBlock);
        for (size_t i = begin; i < end; ++i) fn(i);
      }
    } catch (...) {
      // Other threads finish the block they hold, then find nothing left.
      next.store(n, std::memory_order_relaxed);
      std::lock_guard guard(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvix::collect
