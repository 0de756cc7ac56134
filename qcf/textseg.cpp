/*
 * Splits UTF-8 text into grapheme clusters and turns them into line, column and byte positions.
 * The public functions share one walker, which handles ASCII by itself and leaves other text to
 * ICU. ICU's break iterator is kept per thread and pointed at each new text in turn, so a callback
 * must not start another walk over non-ASCII text on the same thread.
 */
#include "qcf/textseg.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

namespace qcf {
namespace {

bool isASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

struct BreakIterCloser {
  void operator()(UBreakIterator* it) const { ubrk_close(it); }
};

// One character break iterator per thread: opening one is costly.
UBreakIterator* characterBreaker() {
  thread_local std::unique_ptr<UBreakIterator, BreakIterCloser> iter;
  if (!iter) {
    UErrorCode status = U_ZERO_ERROR;
    iter.reset(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    // After a failure the pointer stays null, so the caller falls back to bytes and the next call
    // tries to open it again.
    if (U_FAILURE(status)) iter.reset();
  }
  return iter.get();
}

// Cluster boundaries by ICU; falls back to one cluster per byte when ICU
// cannot be used, which only skews columns.
template <typename F>
void walkClusters(std::string_view text, F&& fn) {
  if (text.empty()) return;
  if (isASCII(text)) {
    for (size_t i = 0; i < text.size(); ++i) {
      // CR LF is the one ASCII sequence that forms a cluster of more than one byte.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        fn(text.substr(i, 2));
        ++i;
      } else {
        fn(text.substr(i, 1));
      }
    }
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
  UBreakIterator* it = characterBreaker();
  if (it != nullptr && U_SUCCESS(status)) ubrk_setUText(it, &ut, &status);
  if (it == nullptr || U_FAILURE(status)) {
    utext_close(&ut);
    for (size_t i = 0; i < text.size(); ++i) fn(text.substr(i, 1));
    return;
  }
  // Over a UTF-8 UText the boundaries are byte offsets, so they can slice the text directly.
  int32_t start = ubrk_first(it);
  for (int32_t end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it)) {
    fn(text.substr(start, end - start));
  }
  // Detach the iterator from the local UText before it goes away.
  UText empty = UTEXT_INITIALIZER;
  utext_openUTF8(&empty, "", 0, &status);
  ubrk_setUText(it, &empty, &status);
  utext_close(&empty);
  utext_close(&ut);
}

}  // namespace

namespace detail {

Pos advancePosByClusters(Pos pos, std::string_view bytes, LineBreakRule rule) {
  auto step = [&](std::string_view cluster) {
    bool lineEnd;
    // The rules differ on a lone CR: kExact counts it as one column, while the other rule starts a
    // new line.
    if (rule == LineBreakRule::kExact) {
      lineEnd = cluster == "\n" || cluster == "\r\n";
    } else {
      lineEnd = cluster[0] == '\r' || cluster[0] == '\n';
    }
    // Bytes grow by the cluster's length but columns by one, so an accented letter of two bytes
    // adds 2 and 1.
    pos.Byte += static_cast<int>(cluster.size());
    if (lineEnd) {
      ++pos.Line;
      pos.Column = 1;
    } else {
      ++pos.Column;
    }
  };
  walkClusters(bytes, step);
  return pos;
}

}  // namespace detail

void ForEachGrapheme(std::string_view text, const std::function<void(std::string_view)>& fn) {
  walkClusters(text, fn);
}

int GraphemeCount(std::string_view text) {
  int n = 0;
  walkClusters(text, [&](std::string_view) { ++n; });
  return n;
}

}  // namespace qcf
