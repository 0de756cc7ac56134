/*
 * Checks and converts UTF-8 text to NFC and counts its grapheme clusters, using ICU. NormalizeNFC
 * and GraphemeCount deal with ASCII input before touching ICU, and IsNFC comes to isNFCBeyondASCII
 * only after its own ASCII test fails. The check and the conversion share one normaliser, fetched
 * on first use and kept, even when the fetch failed and left null.
 */
#include "value/text.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace value {

namespace {

const icu::Normalizer2* nfc() {
  static const icu::Normalizer2* n = [] {
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* r = icu::Normalizer2::getNFCInstance(err);
    return U_SUCCESS(err) ? r : nullptr;
  }();
  return n;
}

}  // namespace

bool detail::isNFCBeyondASCII(std::string_view s) {
  // Ill-formed UTF-8 is never normalised: NormalizeNFC repairs it.
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  int32_t len = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(bytes, i, len, c);
    if (c < 0) return false;
  }
  const icu::Normalizer2* n = nfc();
  // Without a normaliser well-formed text counts as normalised, in step with NormalizeNFC, which
  // then returns its input as it is.
  if (!n) return true;
  UErrorCode err = U_ZERO_ERROR;
  UBool ok = n->isNormalizedUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), err);
  return U_SUCCESS(err) && ok;
}

std::string NormalizeNFC(std::string_view s) {
  if (IsASCII(s)) return std::string(s);
  const icu::Normalizer2* n = nfc();
  if (!n) return std::string(s);
  // Going through UTF-16 turns ill-formed bytes into U+FFFD, so the result
  // is always well-formed UTF-8 in NFC.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  UErrorCode err = U_ZERO_ERROR;
  icu::UnicodeString out = n->normalize(u, err);
  std::string r;
  if (U_FAILURE(err)) {
    u.toUTF8String(r);
  } else {
    out.toUTF8String(r);
  }
  return r;
}

int64_t GraphemeCount(std::string_view s) {
  if (IsASCII(s)) {
    // "\r\n" is one cluster; every other ASCII character is its own.
    int64_t n = 0;
    for (size_t i = 0; i < s.size(); i++) {
      // Stepping over the LF makes the pair count once: "a\r\nb" has four bytes and gives 3.
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') i++;
      n++;
    }
    return n;
  }
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
  if (U_FAILURE(err)) return static_cast<int64_t>(s.size());
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  it->setText(u);
  int64_t n = 0;
  // first() stands at offset 0, itself a boundary, so each later boundary closes one cluster and
  // the number of steps is the count.
  it->first();
  while (it->next() != icu::BreakIterator::DONE) n++;
  return n;
}

}  // namespace value
