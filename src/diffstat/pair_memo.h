#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "repo/object_store.h"
#include "support/error.h"

namespace quorvix::diffstat {

// Results computed from a pair of objects, shared by threads. Histories compare the
// same two contents more than once (a merge's first-parent patch repeats the patches
// of the branch it brings in), and often at the same time on two threads: a pair being
// computed is waited for, not computed twice.
template <typename Value>
class PairMemo {
 public:
  using Key = std::pair<repo::ObjectId, repo::ObjectId>;

  explicit PairMemo(size_t max_entries) : max_entries_(max_entries) {}

  // What compute returns: the value, and whether it is worth keeping.
  struct Computed {
    Value value;
    bool keep = false;
  };

  // The value kept for the pair, or compute()'s. A failure is returned and not kept.
  Result<Value> Get(const Key& key, const std::function<Result<Computed>()>& compute) {
    std::unique_lock lock(mutex_);
    for (;;) {
      auto it = entries_.find(key);
      if (it == entries_.end()) break;
      if (it->second) return *it->second;
      done_.wait(lock);  // another thread is computing it
    }
    const bool claimed = entries_.size() < max_entries_;
    if (claimed) entries_.emplace(key, std::nullopt);
    lock.unlock();

    Result<Computed> computed = Fail("not computed", ErrorCode::Unknown);  // always replaced
    try {
      computed = compute();
    } catch (...) {
      if (claimed) Settle(key, nullptr);
      throw;
    }
    if (claimed) Settle(key, computed && computed->keep ? &computed->value : nullptr);
    if (!computed) return std::unexpected(computed.error());
    return std::move(computed->value);
  }

 private:
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      return repo::ObjectIdHash{}(k.first) * 31 ^ repo::ObjectIdHash{}(k.second);
    }
  };

  void Settle(const Key& key, const Value* value) {
    {
      std::lock_guard guard(mutex_);
      if (value != nullptr) {
        entries_[key] = *value;
      } else {
        entries_.erase(key);
      }
    }
    done_.notify_all();
  }

  const size_t max_entries_;
  std::mutex mutex_;
  std::condition_variable done_;
  // nullopt: being computed.
  std::unordered_map<Key, std::optional<Value>, KeyHash> entries_;
};

}  // namespace quorvix::diffstat
