/*
 * Formats source ranges, slices buffers by them and combines them. Comparisons and slicing go by
 * byte offset, while lines and columns travel along with the chosen positions.
 */
#include "qcf/range.h"

#include <algorithm>

namespace qcf {

std::string Range::String() const {
  std::string out = Filename;
  out += ':';
  out += std::to_string(Start.Line);
  out += ',';
  out += std::to_string(Start.Column);
  out += '-';
  // The end line is printed only when it differs: 1,3-4 within a line, 1,3-2,1 across two.
  if (Start.Line != End.Line) {
    out += std::to_string(End.Line);
    out += ',';
  }
  out += std::to_string(End.Column);
  return out;
}

bool Range::CanSliceBytes(std::string_view buffer) const {
  return Start.Byte >= 0 && End.Byte >= Start.Byte &&
         static_cast<size_t>(End.Byte) <= buffer.size();
}

std::string_view Range::SliceBytes(std::string_view buffer) const {
  // Clamping keeps substr within bounds: bytes 2-9 of a 5-byte buffer give 2-5, and an end before
  // the start gives an empty view.
  const int len = static_cast<int>(buffer.size());
  const int start = std::clamp(Start.Byte, 0, len);
  const int end = std::max(std::clamp(End.Byte, 0, len), start);
  return buffer.substr(start, end - start);
}

bool Range::Overlaps(const Range& other) const {
  if (Filename != other.Filename || Empty() || other.Empty()) return false;
  return ContainsOffset(other.Start.Byte) || ContainsOffset(other.End.Byte) ||
         other.ContainsOffset(Start.Byte) || other.ContainsOffset(End.Byte);
}

Range Range::Overlap(const Range& other) const {
  if (!Overlaps(other)) return Range{Filename, Start, Start};
  Range r;
  r.Filename = Filename;
  r.Start = Start.Byte > other.Start.Byte ? Start : other.Start;
  r.End = End.Byte < other.End.Byte ? End : other.End;
  return r;
}

// Bytes 2-8 around 5-12 split into 2-5, 5-8 and an empty 8-8. Without an overlap, all three parts
// are the same empty range.
RangePartition Range::PartitionAround(const Range& other) const {
  Range overlap = Overlap(other);
  if (overlap.Empty()) return RangePartition{overlap, overlap, overlap};
  return RangePartition{Range{Filename, Start, overlap.Start}, overlap,
                        Range{Filename, overlap.End, End}};
}

Range RangeBetween(const Range& start, const Range& end) {
  return Range{start.Filename, start.Start, end.End};
}

Range RangeOver(const Range& a, const Range& b) {
  // An empty range adds nothing, so its position must not stretch the result.
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  Range r;
  r.Filename = a.Filename;
  r.Start = a.Start.Byte < b.Start.Byte ? a.Start : b.Start;
  r.End = a.End.Byte > b.End.Byte ? a.End : b.End;
  return r;
}

}  // namespace qcf
