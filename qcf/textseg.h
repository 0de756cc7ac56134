// Grapheme-cluster walking for source positions: how columns advance over
// token bytes. Used by the scanners, the range scanner and literal decoding.
#pragma once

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
inline Pos AdvancePos(Pos pos, std::string_view bytes, LineBreakRule rule = LineBreakRule::kExact) {
  // Most tokens are ASCII without line breaks: one column per byte. The
  // scanners call this for every token, so that case skips the cluster walk.
  for (unsigned char c : bytes) {
    if (c >= 0x80 || c == '\n' || c == '\r') return detail::advancePosByClusters(pos, bytes, rule);
  }
  const int n = static_cast<int>(bytes.size());
  return Pos{pos.Line, pos.Column + n, pos.Byte + n};
}

// Calls `fn` with each grapheme cluster of `text` in order.
void ForEachGrapheme(std::string_view text, const std::function<void(std::string_view)>& fn);

// The number of grapheme clusters in `text`.
int GraphemeCount(std::string_view text);

}  // namespace qcf
