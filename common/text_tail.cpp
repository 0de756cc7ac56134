#include "common/text_tail.h"

#include "common/textfmt.h"

namespace common {
namespace {

// A UTF-8 character spans at most this many continuation bytes after its lead byte.
constexpr size_t kMaxContinuationBytes = 3;

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void TextTail::Append(std::string_view data) {
  if (data.size() >= limit_) {
    dropped_ += buf_.size() + (data.size() - limit_);
    buf_.assign(data.substr(data.size() - limit_));
    return;
  }
  buf_.append(data);
  if (buf_.size() > 2 * limit_) {
    const size_t cut = buf_.size() - limit_;
    dropped_ += cut;
    buf_.erase(0, cut);
  }
}

std::string_view TextTail::kept() const {
  const std::string_view all(buf_);
  return all.size() > limit_ ? all.substr(all.size() - limit_) : all;
}

std::string TextTail::Text() const {
  std::string_view text = kept();
  uint64_t dropped = dropped_ + (buf_.size() - text.size());
  if (dropped == 0) return buf_;
  // A cut inside a character would leave bytes that are not text.
  for (size_t i = 0; i < kMaxContinuationBytes && !text.empty() && continuationByte(text.front()); ++i) {
    text.remove_prefix(1);
    ++dropped;
  }
  std::string out = Sprintf(kTextTailDropped, dropped);
  out.append(text);
  return out;
}

}  // namespace common
