/*
 * Cuts a buffer into tokens with a supplied splitter and works out the source range of each. Scan
 * hands the unread bytes to the splitter, then walks the consumed bytes by grapheme cluster to
 * find the token's end and the next start. The first splitter error is kept, and later calls to
 * Scan return false.
 */
#include "qcf/range_scanner.h"

#include "qcf/textseg.h"

namespace qcf {

SplitResult ScanLines(std::string_view data, bool atEOF) {
  if (atEOF && data.empty()) return {};
  if (size_t nl = data.find('\n'); nl != std::string_view::npos) {
    std::string_view line = data.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return {nl + 1, line, {}};
  }
  if (atEOF) {
    std::string_view line = data;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return {data.size(), line, {}};
  }
  return {};
}

RangeScanner::RangeScanner(std::string_view buffer, std::string filename, SplitFunc split)
    : filename_(std::move(filename)), buffer_(buffer), split_(std::move(split)) {}

bool RangeScanner::Scan() {
  if (offset_ >= buffer_.size() || !err_.ok()) return false;
  std::string_view rest = buffer_.substr(offset_);
  // The splitter sees the whole remainder at once, so the end-of-input flag is true on every call.
  SplitResult res = split_(rest, true);
  if (!res.Err.ok()) {
    err_ = res.Err;
    range_ = qcf::Range{filename_, pos_, pos_};
    token_ = {};
    return false;
  }
  if (res.Advance == 0 && !res.Token) return false;
  const size_t advance = std::min(res.Advance, rest.size());
  const size_t tokenLen = res.Token ? res.Token->size() : 0;

  const Pos start = pos_;
  Pos end = start;
  Pos cur = start;
  size_t walked = 0;
  ForEachGrapheme(rest.substr(0, advance), [&](std::string_view cluster) {
    const bool beginsInToken = walked < tokenLen;
    cur.Byte += static_cast<int>(cluster.size());
    if (cluster[0] == '\r' || cluster[0] == '\n') {
      ++cur.Line;
      cur.Column = 1;
    } else {
      ++cur.Column;
    }
    walked += cluster.size();
    if (beginsInToken) end = cur;
  });
  pos_ = cur;
  offset_ += advance;
  token_ = res.Token.value_or(std::string_view());
  range_ = qcf::Range{filename_, start, end};
  return true;
}

}  // namespace qcf
