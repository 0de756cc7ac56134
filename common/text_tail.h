// TextTail: the end of a text that may grow without bound (what a child process
// or a peer writes), kept for error messages, logs and tests in bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// How much of such a text is kept unless the owner chooses otherwise.
inline constexpr size_t kTextTailLimit = size_t{64} * 1024;
// Put before the kept text once earlier text was dropped; %d is the number of bytes dropped.
inline constexpr const char* kTextTailDropped = "[earlier output dropped: %d bytes]\n";

class TextTail {
 public:
  explicit TextTail(size_t limit = kTextTailLimit) : limit_(limit == 0 ? 1 : limit) {}

  void Append(std::string_view data);
  // Everything appended while it fits the limit; afterwards the note above
  // followed by the last `limit` bytes, starting at a whole UTF-8 character.
  std::string Text() const;
  // Whether the kept bytes contain `text`.
  bool Contains(std::string_view text) const { return kept().find(text) != std::string_view::npos; }
  bool Empty() const { return buf_.empty(); }

 private:
  // The last `limit_` bytes of the buffer.
  std::string_view kept() const;

  size_t limit_;
  uint64_t dropped_ = 0;  // bytes erased from the front of buf_
  // Up to twice the limit, so that erasing the front costs a copy only once
  // per `limit_` bytes appended.
  std::string buf_;
};

}  // namespace common
