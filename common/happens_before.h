// HappensBefore / HappensAfter: an order between two threads that ThreadSanitizer
// cannot see, declared where we rely on it; no-ops outside a TSan build.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZV_TSAN 1
#endif
#endif

#if defined(ZV_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace common {

// The system gRPC library is not built with TSan: when it hands one of our
// objects to another of its threads (a callback, a reactor), the locks that
// order the two sides are invisible. The handing side calls HappensBefore(p)
// before the hand-off, the receiving side HappensAfter(p) first thing; p is
// any address both know, usually the object handed over.
inline void HappensBefore([[maybe_unused]] const void* p) {
#if defined(ZV_TSAN)
  __tsan_release(const_cast<void*>(p));
#endif
}

inline void HappensAfter([[maybe_unused]] const void* p) {
#if defined(ZV_TSAN)
  __tsan_acquire(const_cast<void*>(p));
#endif
}

}  // namespace common
