#include "qcf/tree_arena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace qcf {
namespace {

// Chunks double from a size that suits a short expression up to one that
// makes malloc's share negligible for a large file.
constexpr size_t kFirstChunk = 1024;
constexpr size_t kLargestChunk = size_t{256} * 1024;

}  // namespace

TreeArena::~TreeArena() {
  while (chunk_ != nullptr) {
    Chunk* next = chunk_->next;
    std::free(chunk_);
    chunk_ = next;
  }
}

void TreeArena::grow(size_t atLeast) {
  size_t size = chunk_ == nullptr ? kFirstChunk : std::min(capacity_ * 2, kLargestChunk);
  size = std::max(size, atLeast);
  void* mem = std::malloc(offsetof(Chunk, data) + size);
  if (mem == nullptr) throw std::bad_alloc();
  auto* c = static_cast<Chunk*>(mem);
  c->next = chunk_;
  chunk_ = c;
  used_ = 0;
  capacity_ = size;
  reserved_ += size;
}

}  // namespace qcf
