#pragma once

// Arithmetic on counts that come from outside (a service's answers), where an
// overflow must be refused rather than wrap.

#include <cstdint>

namespace quorvix {

// Adds `count` to `total`; false, leaving `total` as it was, when the sum would not fit.
inline bool AddCount(int64_t& total, int64_t count) {
  int64_t sum = 0;
  if (__builtin_add_overflow(total, count, &sum)) return false;
  total = sum;
  return true;
}

}  // namespace quorvix
