#pragma once

#include <pthread.h>

#include <new>

namespace quorvix {

// This thread's own T, made on first use and destroyed when the thread ends.
// Used in place of a `thread_local T` with a destructor: under mingw-w64 the
// emulated thread-local storage can be freed before such destructors run, which
// then free garbage. The thread-specific value is kept by the thread library
// itself; the thread_local pointer (trivial, never read at exit) is the fast path.
template <typename T>
T& PerThread() {
  thread_local T* mine = nullptr;
  if (mine == nullptr) {
    static const pthread_key_t key = [] {
      pthread_key_t k;
      if (pthread_key_create(&k, [](void* p) { delete static_cast<T*>(p); }) != 0) throw std::bad_alloc();
      return k;
    }();
    T* made = new T();
    if (pthread_setspecific(key, made) != 0) {
      delete made;
      throw std::bad_alloc();
    }
    mine = made;
  }
  return *mine;
}

}  // namespace quorvix
