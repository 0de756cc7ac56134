// Small printf-style text helpers for messages: %s, %d, %q and %%. Used by
// every module that fills in a message table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/quote.h"
#include "common/shared_string.h"

namespace common {

struct FmtArg {
  FmtArg(std::string_view s) : text(s) {}                 // NOLINT: implicit by design
  FmtArg(const std::string& s) : text(s) {}               // NOLINT
  FmtArg(const char* s) : text(s) {}                      // NOLINT
  FmtArg(const SharedString& s) : text(s.str()) {}        // NOLINT
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  FmtArg(I v) : isInt(true), number(static_cast<int64_t>(v)) {}  // NOLINT
  std::string_view text;
  bool isInt = false;
  int64_t number = 0;
};

// Fills `fmt` from `args` (the verbs of Sprintf below). A verb without an
// argument left prints as "%!s(MISSING)" rather than reading past the list.
std::string Format(std::string_view fmt, std::span<const FmtArg> args);

// %s text or decimal, %d decimal, %q quoted text, %% a percent sign.
template <typename... Args>
std::string Sprintf(std::string_view fmt, const Args&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  return Format(fmt, std::span<const FmtArg>(list, sizeof...(Args)));
}

// Appends the shortest JSON number text that reads back as `d`: plain decimals
// for 0 and magnitudes in [1e-6, 1e21), exponent form ("1e+21", "1e-7")
// otherwise. `d` must be finite.
void AppendJSONFloat(std::string& out, double d);

}  // namespace common
