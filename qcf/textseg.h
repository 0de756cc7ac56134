// Grapheme-cluster walking for source positions: how columns advance over
// token bytes. Used by the scanners, the range scanner and literal decoding.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "qcf/range.h"

namespace qcf {

// Which clusters end a line.
enum class LineBreakRule {
  kExact,         // exactly LF or exactly CR LF (token scanners)
  kStartsWithCR,  // any cluster whose first byte is CR or LF (line scanners)
};

namespace detail {
Pos advancePosByClusters(Pos pos, std::string_view bytes, LineBreakRule rule);
}  // namespace detail

// The position reached after walking `bytes` from `pos`: each cluster adds
// one column and its length in bytes; a line-ending cluster moves to column 1
// of the next line.
namespace detail {
// Whether `bytes` is ASCII without CR or LF, eight bytes at a time.
inline bool isFlatASCII(std::string_view bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto hasZeroByte = [](uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    if ((w & kHighs) != 0 || hasZeroByte(w ^ (kOnes * '\n')) || hasZeroByte(w ^ (kOnes * '\r'))) return false;
  }
  for (; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80 || c == '\n' || c == '\r') return false;
  }
  return true;
}
}  // namespace detail

inline Pos AdvancePos(Pos pos, std::string_view bytes, LineBreakRule rule = LineBreakRule::kExact) {
  // Most tokens are ASCII without line breaks: one column per byte. The
  // scanners call this for every token, so that case skips the cluster walk.
  if (!detail::isFlatASCII(bytes)) return detail::advancePosByClusters(pos, bytes, rule);
  const int n = static_cast<int>(bytes.size());
  return Pos{pos.Line, pos.Column + n, pos.Byte + n};
}

// Calls `fn` with each grapheme cluster of `text` in order.
void ForEachGrapheme(std::string_view text, const std::function<void(std::string_view)>& fn);

// The number of grapheme clusters in `text`.
int GraphemeCount(std::string_view text);

}  // namespace qcf
