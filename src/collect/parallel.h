#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace quorvix::collect {

// Threads for per-commit work: the machine's cores, or 1 when libgit2 was built
// without thread support. `requested` (the user's setting, a number from 1 to 256;
// 1 = sequential) overrides the cores when it is such a number.
size_t WorkerThreads(std::string_view requested = {});

// Calls fn(i) for every i in [0, n) on `threads` threads (the caller's included),
// handing out indexes in small blocks. fn must not throw and must only touch
// state of its own index.
void ParallelFor(size_t n, size_t threads, const std::function<void(size_t)>& fn);

}  // namespace quorvix::collect
