// Small printf-style text helpers for diagnostic messages: %s, %d, %q and %%.
// Used by every QCF module to fill in the message tables.
#pragma once

#include "common/quote.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace qcf {

using common::Quote;

struct FmtArg {
  FmtArg(std::string_view s) : text(s) {}                 // NOLINT: implicit by design
  FmtArg(const std::string& s) : text(s) {}               // NOLINT
  FmtArg(const char* s) : text(s) {}                      // NOLINT
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  FmtArg(I v) : isInt(true), number(static_cast<int64_t>(v)) {}  // NOLINT
  std::string_view text;
  bool isInt = false;
  int64_t number = 0;
};

namespace detail {
std::string format(std::string_view fmt, std::initializer_list<FmtArg> args);
}  // namespace detail

// %s text or decimal, %d decimal, %q quoted text, %% a percent sign.
template <typename... Args>
std::string Sprintf(std::string_view fmt, const Args&... args) {
  return detail::format(fmt, {FmtArg(args)...});
}

}  // namespace qcf
