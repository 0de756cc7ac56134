// Thread-safety annotations: which lock guards a field and which locks a
// function needs, checked by Clang's -Wthread-safety (scripts/check-threads); no-ops elsewhere.
#pragma once

// Prefixed: gRPC pulls in Abseil, whose legacy header defines the bare names.
#if defined(__clang__)
#define ZV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZV_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex"), and an object that holds one for its lifetime.
#define ZV_CAPABILITY(x) ZV_THREAD_ANNOTATION(capability(x))
#define ZV_SCOPED_CAPABILITY ZV_THREAD_ANNOTATION(scoped_lockable)

// A field read or written only with the lock held (shared for reads of a shared lock).
#define ZV_GUARDED_BY(x) ZV_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose pointee is guarded.
#define ZV_PT_GUARDED_BY(x) ZV_THREAD_ANNOTATION(pt_guarded_by(x))

// A function called with the lock held (exclusively / shared), or without it.
#define ZV_REQUIRES(...) ZV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZV_REQUIRES_SHARED(...) ZV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ZV_EXCLUDES(...) ZV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes or gives back the lock.
#define ZV_ACQUIRE(...) ZV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZV_ACQUIRE_SHARED(...) ZV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define ZV_RELEASE(...) ZV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZV_RELEASE_SHARED(...) ZV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define ZV_TRY_ACQUIRE(...) ZV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZV_TRY_ACQUIRE_SHARED(...) ZV_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))

// A function returning a reference to the lock it names.
#define ZV_RETURN_CAPABILITY(x) ZV_THREAD_ANNOTATION(lock_returned(x))
// A function that checks at run time that the lock is held.
#define ZV_ASSERT_CAPABILITY(x) ZV_THREAD_ANNOTATION(assert_capability(x))

// Opts one function out of the analysis; say why next to it.
#define ZV_NO_THREAD_SAFETY_ANALYSIS ZV_THREAD_ANNOTATION(no_thread_safety_analysis)
