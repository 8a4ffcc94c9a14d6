#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace quorvix::collect {

// Where a long operation stands. `total` is 0 while it is not known yet.
struct Progress {
  std::string_view phase;
  uint64_t done = 0;
  uint64_t total = 0;
};

using ProgressFn = std::function<void(const Progress&)>;

// Forwards counts to a ProgressFn from any thread, at most a few times a second,
// so that reporting costs nothing measurable.
class ProgressMeter {
 public:
  ProgressMeter(const ProgressFn& fn, std::string_view phase, uint64_t total) : fn_(fn), phase_(phase), total_(total) {}

  void Add(uint64_t n = 1) {
    uint64_t done = done_.fetch_add(n, std::memory_order_relaxed) + n;
    if (!fn_ || (done & 63) != 0) return;
    Report(done, false);
  }
  // Reports the final count.
  void Finish() {
    if (fn_) Report(done_.load(std::memory_order_relaxed), true);
  }

 private:
  void Report(uint64_t done, bool force) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mu_);
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    fn_(Progress{phase_, done, total_});
  }

  const ProgressFn& fn_;
  std::string_view phase_;
  uint64_t total_;
  std::atomic<uint64_t> done_{0};
  std::mutex mu_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace quorvix::collect
