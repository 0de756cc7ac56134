// Test helpers for the standard functions: call by name and describe the
// outcome as text, and run tables of cases.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stdlib/stdlib.h"

namespace stdlib::testing {

using namespace value;  // NOLINT(google-build-using-namespace)

// The result's debug form, or "arg N: message" / "error: message".
inline std::string CallText(std::string_view name, const std::vector<Value>& args) {
  auto r = Get(name).Call(std::span<const Value>(args));
  if (!r.ok()) {
    const FunctionError& e = r.error();
    if (e.IsArgError()) return "arg " + std::to_string(e.argIndex) + ": " + e.Error();
    return "error: " + e.Error();
  }
  return r->GoString();
}

// One call: either an expected value or an expected error text as CallText gives it.
struct Case {
  std::string fn;
  std::vector<Value> args;
  Value want;             // compared by debug form (type, value, refinements, marks)
  std::string err = "";   // used when want is the empty value
};

inline void RunCases(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    std::string got = CallText(c.fn, c.args);
    std::string want = c.want.IsEmpty() ? c.err : c.want.GoString();
    EXPECT_EQ(got, want) << "case " << i << ": " << c.fn;
  }
}

inline Case Err(std::string fn, std::vector<Value> args, std::string err) {
  return Case{std::move(fn), std::move(args), Value(), std::move(err)};
}

inline Value S(std::string_view s) { return StringVal(s); }
inline Value N(int64_t n) { return NumberIntVal(n); }
inline Value Num(std::string_view text) { return NumberVal(*Number::Parse(text)); }
inline Value Strs(std::vector<std::string> items) {
  std::vector<Value> v;
  for (auto& s : items) v.push_back(StringVal(s));
  return v.empty() ? ListValEmpty(Type::String()) : ListVal(std::move(v));
}

}  // namespace stdlib::testing
