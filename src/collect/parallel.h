#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace quorvix::collect {

// Threads for per-commit work: the machine's cores. `requested` (the user's
// setting, a number from 1 to 256; 1 = sequential) overrides the cores when it is
// such a number.
size_t WorkerThreads(std::string_view requested = {});

// Calls fn(i) for every i in [0, n) on `threads` threads (the caller's included),
// handing out indexes in small blocks. fn must only touch state of its own index.
// When fn throws, no further index is handed out and the first exception is
// thrown again once every thread has stopped.
void ParallelFor(size_t n, size_t threads, const std::function<void(size_t)>& fn);

}  // namespace quorvix::collect
