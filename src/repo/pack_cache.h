/*
 * Pairs a list kept in order of use with a hash index of iterators into it. Get moves a hit to the
 * front; Put adds there and drops entries from the back until the byte count fits the budget. One
 * mutex guards list, index and count, which must change together.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "repo/object_store.h"

namespace quorvix::repo {

struct Pack;

// Resolved objects by pack and offset, so that a delta's base serves both as a base
// and as the object itself; least recently used out first, within a byte budget.
class ResolvedCache {
 public:
  // An eighth of the budget is the largest object admitted, so one Put cannot flush the whole
  // cache: 8 MiB takes objects up to 1 MiB.
  explicit ResolvedCache(size_t budget) : budget_(budget), max_entry_(budget / 8) {}

  std::optional<RawObject> Get(const Pack* pack, uint64_t at) {
    std::lock_guard guard(mutex_);
    auto it = index_.find(Key{pack, at});
    if (it == index_.end()) return std::nullopt;
    // Splicing relinks the node without moving it, so the iterator in the index stays valid.
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->value;
  }

  void Put(const Pack* pack, uint64_t at, const RawObject& v) {
    if (v.size() > max_entry_) return;
    std::lock_guard guard(mutex_);
    Key key{pack, at};
    // Two threads may resolve the same entry at once; the first copy stays, and the cost is
    // counted once.
    if (index_.count(key) != 0) return;
    lru_.push_front(Node{key, v});
    index_.emplace(key, lru_.begin());
    used_ += Cost(v);
    while (used_ > budget_ && !lru_.empty()) {
      used_ -= Cost(lru_.back().value);
      // The key lives in the node, so the index entry goes first.
      index_.erase(lru_.back().key);
      lru_.pop_back();
    }
  }

 private:
  struct Key {
    const Pack* pack;
    uint64_t at;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      return std::hash<uint64_t>{}(k.at * 0x9e3779b97f4a7c15ull ^ reinterpret_cast<uintptr_t>(k.pack));
    }
  };
  struct Node {
    Key key;
    RawObject value;
  };
  static size_t Cost(const RawObject& v) { return v.size() + 64; }

  const size_t budget_;
  const size_t max_entry_;
  std::mutex mutex_;
  std::list<Node> lru_;
  std::unordered_map<Key, std::list<Node>::iterator, KeyHash> index_;
  size_t used_ = 0;
};

}  // namespace quorvix::repo
