// Building blocks shared by the standard function groups of this folder:
// parameter shorthands, argument readers and the per-group registration hooks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/quote.h"
#include "common/textfmt.h"
#include "value/function.h"
#include "value/refinement.h"
#include "stdlib/limits.h"
#include "stdlib/stdlib.h"

namespace stdlib::detail {

// The function groups are written in the value system's own vocabulary.
using namespace value;  // NOLINT(google-build-using-namespace)

// Permission flags for Param().
enum ParamFlags : unsigned {
  kAllowNull = 1u << 0,
  kAllowUnknown = 1u << 1,
  kAllowDynamic = 1u << 2,
  kAllowMarked = 1u << 3,
};

Parameter Param(std::string name, Type type, unsigned flags = 0, std::string description = "");

// A spec with fixed parameters, a type rule and an implementation.
Function Make(std::string description, std::vector<Parameter> params, TypeFunc type, ImplFunc impl,
              RefineFunc refine = nullptr);
Function MakeVariadic(std::string description, std::vector<Parameter> params, Parameter varParam, TypeFunc type,
                      ImplFunc impl, RefineFunc refine = nullptr);

// Refinement: unknown results are never null.
void NotNull(RefinementBuilder& b);

// A whole number argument that fits in int64; else an argument error.
FuncResult<int64_t> IntArg(const Value& v, int index, std::string_view what = "");

// Go-style %q quoting.
using common::Quote;

// Byte offsets of the extended grapheme cluster boundaries of `s`, starting
// with 0 and ending with s.size().
std::vector<size_t> GraphemeBoundaries(std::string_view s);

// The errors of the result limits of limits.h.
inline FunctionError TooManyElements() {
  return FunctionError::General(common::Sprintf(msg::kTooManyElements, kMaxResultElements));
}
inline FunctionError ResultTooLong() {
  return FunctionError::General(common::Sprintf(msg::kResultTooLong, kMaxResultBytes));
}

// "%d" of an int64 for messages.
inline std::string Itoa(int64_t v) { return std::to_string(v); }

void AddNumberFunctions(FunctionTable& t);
void AddStringFunctions(FunctionTable& t);
void AddFormatFunctions(FunctionTable& t);
void AddRegexFunctions(FunctionTable& t);
void AddDateFunctions(FunctionTable& t);
void AddCollectionFunctions(FunctionTable& t);
void AddSetFunctions(FunctionTable& t);
void AddEncodingFunctions(FunctionTable& t);

}  // namespace stdlib::detail
