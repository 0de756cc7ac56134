// RangeScanner: walks a byte buffer with a token splitter and yields each
// token with its source Range. Used to find the source lines of a diagnostic.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "qcf/range.h"

namespace qcf {

// What a splitter returns: bytes to consume, the token (absent: none) and an error.
struct SplitResult {
  size_t Advance = 0;
  std::optional<std::string_view> Token;
  common::Status Err;
};

// Given the remaining bytes and the end-of-input flag.
using SplitFunc = std::function<SplitResult(std::string_view data, bool atEOF)>;

// Splits into lines without their terminator (LF, with a CR before it dropped).
SplitResult ScanLines(std::string_view data, bool atEOF);

class RangeScanner {
 public:
  // Positions at line 1, column 1, byte 0. `buffer` must outlive the scanner.
  RangeScanner(std::string_view buffer, std::string filename, SplitFunc split);

  bool Scan();
  const qcf::Range& Range() const { return range_; }
  std::string_view Bytes() const { return token_; }
  const common::Status& Err() const { return err_; }

 private:
  std::string filename_;
  std::string_view buffer_;
  SplitFunc split_;
  Pos pos_{1, 1, 0};
  size_t offset_ = 0;
  std::string_view token_;
  qcf::Range range_;
  common::Status err_;
};

}  // namespace qcf
