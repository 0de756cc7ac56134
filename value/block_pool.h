// A per-thread free list of fixed-size blocks, and an allocator over it for
// std::allocate_shared. Internal to the value library: every Value::Rep lives in one.
#pragma once

#include <cstddef>
#include <new>

namespace value::detail {

// Blocks of `Size` bytes from operator new, kept on a free list of the thread
// that frees them and handed out again by that thread. Values are built and
// dropped by the hundreds per decoded object or evaluation; malloc keeps only
// a few blocks per size and thread and then merges and splits chunks, which
// cost more than building the values. A block may be freed on another thread
// than the one that took it: both lists hold plain operator new blocks. Each
// list is bounded; beyond it, and once the thread is ending, blocks go back
// to operator delete.
template <size_t Size>
class BlockPool {
 public:
  static constexpr size_t kMaxFreeBlocks = 1 << 14;

  static void* Allocate() {
    List& l = list();
    if (l.head != nullptr) {
      Node* n = l.head;
      l.head = n->next;
      --l.count;
      return n;
    }
    return ::operator new(Size);
  }

  static void Free(void* p) {
    List& l = list();
    if (l.ended || l.count >= kMaxFreeBlocks) {
      ::operator delete(p);
      return;
    }
    Node* n = static_cast<Node*>(p);
    n->next = l.head;
    l.head = n;
    ++l.count;
    drainer();  // registers the drain at thread exit on first use
  }

 private:
  static_assert(Size >= sizeof(void*), "a block must hold the free-list link");
  struct Node {
    Node* next;
  };
  // Trivially destructible, so it stays usable while other thread-local and
  // static objects of the ending thread drop their values.
  struct List {
    Node* head = nullptr;
    size_t count = 0;
    bool ended = false;
  };
  struct Drainer {
    ~Drainer() {
      List& l = list();
      l.ended = true;
      while (l.head != nullptr) {
        Node* n = l.head;
        l.head = n->next;
        ::operator delete(n);
      }
      l.count = 0;
    }
  };

  static List& list() {
    thread_local List l;
    return l;
  }
  static void drainer() { thread_local Drainer d; }
};

// Under AddressSanitizer every block comes from operator new, so that a use
// after free is still caught instead of landing in a recycled block.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPooled = false;
#else
inline constexpr bool kPooled = true;
#endif

// Allocator for std::allocate_shared: single objects come from the pool of
// their size, arrays from operator new.
template <typename T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  template <typename U>
  PoolAllocator(const PoolAllocator<U>&) {}  // NOLINT: rebinding

  T* allocate(size_t n) {
    if (n == 1 && kPooled) return static_cast<T*>(BlockPool<sizeof(T)>::Allocate());
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n == 1 && kPooled) {
      BlockPool<sizeof(T)>::Free(p);
    } else {
      ::operator delete(p);
    }
  }
  template <typename U>
  bool operator==(const PoolAllocator<U>&) const {
    return true;
  }
};

}  // namespace value::detail
