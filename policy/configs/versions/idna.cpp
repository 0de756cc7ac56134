/*
 * Runs names and labels through ICU's UTS #46 processor and turns its two kinds of failure into
 * one status. The three public functions differ only in the ICU method they pass to process(),
 * which prepares the input, collects the output and judges the outcome. They share one processor,
 * created on first use with a fixed set of options.
 */
#include "policy/configs/versions/idna.h"

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/uidna.h>

#include <cstdint>

#include "policy/configs/versions/versions_messages.h"

namespace configs::detail {
namespace {

namespace msg = configs::messages;

// Non-transitional processing (ß and ς stay themselves) with the STD3 ASCII
// rules (letters, digits and hyphens only), bidi and joiner checks. ICU
// always checks hyphen placement.
constexpr uint32_t kOptions = UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                              UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;

// ICU's UTS #46 object is immutable after creation and safe to share
// between threads.
const icu::IDNA& uts46() {
  // Initialisation of a local static runs once even when threads race to it. The object is not
  // deleted, so it stays usable while other statics are destroyed at exit.
  static const icu::IDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::IDNA* idna = icu::IDNA::createUTS46Instance(kOptions, status);
    if (U_FAILURE(status) || idna == nullptr) {
      common::Abort(std::string("cannot create the UTS #46 processor: ") + u_errorName(status));
    }
    return idna;
  }();
  return *instance;
}

struct ErrorReason {
  uint32_t bit;
  std::string_view text;
};

// ICU can set several bits for one name, and reasonFor reports the first match, so the order here
// sets the priority: a label both too long and with a disallowed character is reported as too
// long.
constexpr ErrorReason kReasons[] = {
    {UIDNA_ERROR_EMPTY_LABEL, msg::kIDNAEmptyLabel},
    {UIDNA_ERROR_LABEL_TOO_LONG, msg::kIDNALabelTooLong},
    {UIDNA_ERROR_DOMAIN_NAME_TOO_LONG, msg::kIDNANameTooLong},
    {UIDNA_ERROR_LEADING_HYPHEN, msg::kIDNALeadingHyphen},
    {UIDNA_ERROR_TRAILING_HYPHEN, msg::kIDNATrailingHyphen},
    {UIDNA_ERROR_HYPHEN_3_4, msg::kIDNAHyphen34},
    {UIDNA_ERROR_LEADING_COMBINING_MARK, msg::kIDNALeadingMark},
    {UIDNA_ERROR_DISALLOWED, msg::kIDNADisallowed},
    {UIDNA_ERROR_PUNYCODE, msg::kIDNAPunycode},
    {UIDNA_ERROR_LABEL_HAS_DOT, msg::kIDNALabelHasDot},
    {UIDNA_ERROR_INVALID_ACE_LABEL, msg::kIDNAInvalidACE},
    {UIDNA_ERROR_BIDI, msg::kIDNABidi},
    {UIDNA_ERROR_CONTEXTJ, msg::kIDNAJoiner},
};

common::Status reasonFor(uint32_t errors) {
  for (const ErrorReason& r : kReasons) {
    if (errors & r.bit) return common::Status::Error(std::string(r.text));
  }
  return common::Status::Error(std::string(msg::kIDNAOther));
}

template <typename Fn>
common::Result<std::string> process(std::string_view text, Fn&& call) {
  // ICU indexes text with 32-bit integers.
  if (text.size() > static_cast<size_t>(INT32_MAX / 4)) {
    // Refusing here, above 536870911 bytes, keeps the casts to int32_t below from wrapping.
    return common::Status::Error(std::string(msg::kIDNAOther));
  }
  std::string out;
  // The sink appends to out, so out must outlive it; the size is only a capacity hint.
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  call(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, info, status);
  // The status tells whether ICU could run at all, and info tells whether the name is valid, so
  // the status has to be looked at first.
  if (U_FAILURE(status)) {
    // Only resource failures end up here (text too long for ICU's indexes, out of memory).
    return common::Status::Error(std::string(msg::kIDNAOther) + " (" + u_errorName(status) + ")");
  }
  // ICU still writes output for an invalid name. Returning the reason instead keeps that partial
  // text from callers.
  if (info.hasErrors()) return reasonFor(info.getErrors());
  return out;
}

}  // namespace

common::Result<std::string> NameToASCII(std::string_view name) {
  return process(name, [](icu::StringPiece in, icu::ByteSink& sink, icu::IDNAInfo& info, UErrorCode& st) {
    uts46().nameToASCII_UTF8(in, sink, info, st);
  });
}

common::Result<std::string> NameToUnicode(std::string_view name) {
  return process(name, [](icu::StringPiece in, icu::ByteSink& sink, icu::IDNAInfo& info, UErrorCode& st) {
    uts46().nameToUnicodeUTF8(in, sink, info, st);
  });
}

// ICU applies its length limits only when converting to ASCII, so an overlong label is not
// reported here.
common::Result<std::string> LabelToUnicode(std::string_view label) {
  return process(label, [](icu::StringPiece in, icu::ByteSink& sink, icu::IDNAInfo& info, UErrorCode& st) {
    uts46().labelToUnicodeUTF8(in, sink, info, st);
  });
}

}  // namespace configs::detail
