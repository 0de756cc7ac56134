// TreeArena: one block store per parsed source, from which a parser builds
// the nodes of its syntax tree. Used by the native and JSON parsers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace qcf {

// Nodes stay shared_ptrs (with their own counts, so shared_from_this and
// every caller work as before) but their memory comes from large chunks:
// parsing a file makes hundreds of thousands of small nodes, and malloc's
// per-block header, rounding and bookkeeping cost more than the nodes
// themselves. Memory of a dropped node is not reused; the chunks go back
// when the last node and the parser's handle are gone.
//
// Only the parsing thread allocates, and only while it holds its handle;
// nodes may be dropped on any thread.
class TreeArena {
 public:
  // A handle that keeps the arena alive; the parser holds one while it builds.
  class Handle {
   public:
    Handle() : arena_(new TreeArena) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { arena_->release(); }
    TreeArena* get() const { return arena_; }

   private:
    TreeArena* arena_;
  };

  // A node of type T built in place, its counts in the same arena block.
  template <typename T, typename... Args>
  std::shared_ptr<T> Make(Args&&... args);

  // Bytes taken from malloc for chunks so far.
  size_t ReservedBytes() const { return reserved_; }

 private:
  template <typename T>
  friend class TreeArenaAllocator;

  TreeArena() = default;
  ~TreeArena();

  void* allocate(size_t bytes, size_t align) {
    size_t offset = alignedOffset(align);
    if (chunk_ == nullptr || offset + bytes > capacity_) {
      grow(bytes + align);
      offset = alignedOffset(align);
    }
    used_ = offset + bytes;
    // One reference per live block; the parse thread is the only writer of
    // new references, but drops may come from anywhere.
    refs_.fetch_add(1, std::memory_order_relaxed);
    return chunk_->data + offset;
  }
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  void grow(size_t atLeast);
  // The first offset at or after used_ whose address has the alignment.
  size_t alignedOffset(size_t align) const {
    if (chunk_ == nullptr) return 0;
    const auto base = reinterpret_cast<uintptr_t>(chunk_->data);
    return ((base + used_ + align - 1) & ~(align - 1)) - base;
  }

  struct Chunk {
    Chunk* next;
    alignas(std::max_align_t) char data[1];
  };
  std::atomic<long> refs_{1};
  Chunk* chunk_ = nullptr;
  size_t used_ = 0;
  size_t capacity_ = 0;
  size_t reserved_ = 0;
};

// The allocator std::allocate_shared uses for arena nodes: deallocation only
// drops the block's reference on its arena.
template <typename T>
class TreeArenaAllocator {
 public:
  using value_type = T;
  explicit TreeArenaAllocator(TreeArena* arena) : arena_(arena) {}
  template <typename U>
  TreeArenaAllocator(const TreeArenaAllocator<U>& o) : arena_(o.arena_) {}  // NOLINT: rebinding

  T* allocate(size_t n) { return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T*, size_t) { arena_->release(); }

  template <typename U>
  bool operator==(const TreeArenaAllocator<U>& o) const {
    return arena_ == o.arena_;
  }

 private:
  template <typename U>
  friend class TreeArenaAllocator;
  TreeArena* arena_;
};

template <typename T, typename... Args>
std::shared_ptr<T> TreeArena::Make(Args&&... args) {
  return std::allocate_shared<T>(TreeArenaAllocator<T>(this), std::forward<Args>(args)...);
}

}  // namespace qcf
