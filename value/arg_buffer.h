// ArgBuffer: the argument values of one function call. Up to kInline of them
// (every operator, most functions) live inside the object, so that a call
// allocates nothing for its arguments. Used by Function::Call and the evaluator.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "value/value.h"

namespace value {

class ArgBuffer {
 public:
  static constexpr size_t kInline = 4;

  // `n` empty values, to be filled by index.
  explicit ArgBuffer(size_t n) : n_(n) {
    if (n > kInline) heap_.resize(n);
  }
  ArgBuffer(const ArgBuffer&) = delete;
  ArgBuffer& operator=(const ArgBuffer&) = delete;

  size_t size() const { return n_; }
  Value& operator[](size_t i) { return n_ > kInline ? heap_[i] : inline_[i]; }
  std::span<const Value> args() const {
    return n_ > kInline ? std::span<const Value>(heap_) : std::span<const Value>(inline_, n_);
  }

 private:
  size_t n_;
  Value inline_[kInline];
  std::vector<Value> heap_;
};

}  // namespace value
