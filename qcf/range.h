// Pos and Range: where a construct stands in a source file. Used by every
// syntax, by diagnostics and by everything that points users at their files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/shared_string.h"

namespace qcf {

// A position in a source file. Columns count grapheme clusters.
struct Pos {
  int Line = 0;    // 1-based
  int Column = 0;  // 1-based, in grapheme clusters
  int Byte = 0;    // 0-based byte offset

  friend bool operator==(const Pos&, const Pos&) = default;
};

struct RangePartition;

// The name of a source file. It reads like a std::string (comparisons,
// conversions, printing); copies share the text, so the many ranges of one
// file hold one copy of its name.
using FileName = common::SharedString;

// A contiguous stretch of one source file; End is exclusive. A zero Range
// (empty file name, zero positions) stands for "no range".
struct Range {
  FileName Filename;
  Pos Start;
  Pos End;

  // "file:line,col-col" on one line, "file:line,col-line,col" otherwise.
  std::string String() const;
  // A copy for the optional Subject and Context fields of a diagnostic.
  std::optional<Range> Ptr() const { return *this; }
  bool Empty() const { return Start.Byte == End.Byte; }
  bool ContainsOffset(int offset) const { return Start.Byte <= offset && offset < End.Byte; }
  bool ContainsPos(const Pos& pos) const { return ContainsOffset(pos.Byte); }
  bool CanSliceBytes(std::string_view buffer) const;
  // Never fails: bounds are clamped into the buffer.
  std::string_view SliceBytes(std::string_view buffer) const;
  bool Overlaps(const Range& other) const;
  Range Overlap(const Range& other) const;
  RangePartition PartitionAround(const Range& other) const;

  friend bool operator==(const Range&, const Range&) = default;
};

struct RangePartition {
  Range Before;
  Range Overlap;
  Range After;
};

// From the start of `start` to the end of `end`, in `start`'s file.
Range RangeBetween(const Range& start, const Range& end);
// The smallest range covering both (an empty one counts as absent).
Range RangeOver(const Range& a, const Range& b);

}  // namespace qcf
