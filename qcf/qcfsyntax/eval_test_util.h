// Test helpers for evaluator tests: parse and evaluate an expression or a
// template against a small context. Used by the eval_*_test files only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qcf/eval_context.h"
#include "qcf/qcfsyntax/parser.h"
#include "value/function.h"
#include "value/value.h"

namespace qcfsyntax::testing {

// Result of one evaluation. Value and diagnostics are kept side by side because a failed
// evaluation still returns a value, such as the text before the error.
struct Evaluated {
  value::Value val;
  qcf::Diagnostics diags;

  // Joins with "; " in the order reported, so a test can compare number, order and wording of the
  // diagnostics in one string. No diagnostics give an empty string.
  std::string Summaries() const {
    std::string out;
    for (const auto& d : diags) {
      if (!out.empty()) out += "; ";
      out += d->Summary;
    }
    return out;
  }
  std::string Details() const {
    std::string out;
    for (const auto& d : diags) {
      if (!out.empty()) out += "; ";
      out += d->Detail;
    }
    return out;
  }
  // One line per diagnostic: "summary|detail|subject|context".
  std::string Printed() const {
    // Subject and context are optional, so a missing range prints as "<nil>" and the line keeps
    // its four fields.
    auto range = [](const std::optional<qcf::Range>& r) { return r ? r->String() : std::string("<nil>"); };
    std::string out;
    for (const auto& d : diags) {
      if (!out.empty()) out += "\n";
      out += d->Summary + "|" + d->Detail + "|" + range(d->Subject) + "|" + range(d->Context);
    }
    return out;
  }
};

// Despite the name, a parse error does not end the test: EXPECT records the failure and the node
// is returned anyway, so the caller goes on to evaluate it.
inline NodePtr MustParseExpr(const std::string& src) {
  auto [node, diags] = ParseExpression(src, "test.qcf", qcf::Pos{1, 1, 0});
  EXPECT_FALSE(diags.HasErrors()) << src << ": " << diags.Error();
  return node;
}

// Takes the bare template text, without the quotes or heredoc markers that MustParseExpr needs
// around a template.
inline NodePtr MustParseTemplate(const std::string& src) {
  auto [node, diags] = ParseTemplate(src, "test.qcf", qcf::Pos{1, 1, 0});
  EXPECT_FALSE(diags.HasErrors()) << src << ": " << diags.Error();
  return node;
}

// The node and the context are only borrowed. Diagnostics hold a handle to the context only if a
// shared_ptr owns it.
inline Evaluated Eval(const NodePtr& node, const qcf::EvalContext* ctx) {
  auto [v, d] = node->Value(ctx);
  return {std::move(v), std::move(d)};
}

// upper(s), core::none(), sum(n...), join(sep, parts...), fail(s) (always
// fails on its argument).
inline qcf::EvalContext::FunctionMap TestFunctions() {
  qcf::EvalContext::FunctionMap fns;
  value::FunctionSpec upper;
  upper.params = {value::Parameter{"str", "", value::Type::String()}};
  upper.type = value::StaticReturnType(value::Type::String());
  upper.impl = [](std::span<const value::Value> args, const value::Type&) -> value::FuncResult<value::Value> {
    std::string s = args[0].AsString();
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes of 0x80 and above give where char is signed.
    for (auto& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return value::StringVal(s);
  };
  fns.emplace("upper", value::Function(upper));
  // The same function under a namespaced name, so tests can call it both ways.
  fns.emplace("core::upper", value::Function(upper));

  value::FunctionSpec none;
  none.type = value::StaticReturnType(value::Type::Bool());
  none.impl = [](std::span<const value::Value>, const value::Type&) -> value::FuncResult<value::Value> {
    return value::True();
  };
  fns.emplace("core::none", value::Function(none));

  value::FunctionSpec sum;
  // With only a variadic parameter, a call without arguments is possible; the loop then adds
  // nothing and the result is zero.
  sum.varParam = value::Parameter{"nums", "", value::Type::Number()};
  sum.type = value::StaticReturnType(value::Type::Number());
  sum.impl = [](std::span<const value::Value> args, const value::Type&) -> value::FuncResult<value::Value> {
    value::Value total = value::Zero();
    for (const auto& a : args) total = *total.Add(a);
    return total;
  };
  fns.emplace("sum", value::Function(sum));

  value::FunctionSpec join;
  join.params = {value::Parameter{"sep", "", value::Type::String()}};
  join.varParam = value::Parameter{"parts", "", value::Type::String()};
  join.type = value::StaticReturnType(value::Type::String());
  join.impl = [](std::span<const value::Value> args, const value::Type&) -> value::FuncResult<value::Value> {
    std::string out;
    // Argument 0 is the separator, so the parts start at index 1 and the separator goes in front
    // of each part but the first: join("-", "a", "b") gives "a-b", and join("-") gives an empty
    // string.
    for (size_t i = 1; i < args.size(); ++i) out += (i > 1 ? args[0].AsString() : "") + args[i].AsString();
    return value::StringVal(out);
  };
  fns.emplace("join", value::Function(join));

  value::FunctionSpec fail;
  fail.params = {value::Parameter{"input", "", value::Type::String()}};
  fail.type = value::StaticReturnType(value::Type::String());
  fail.impl = [](std::span<const value::Value> args, const value::Type&) -> value::FuncResult<value::Value> {
    // The input "arg" yields an error tied to argument 0; any other input yields a general error
    // of the call. Tests can thus reach both kinds of failure with one function.
    if (args[0].AsString() == "arg") return value::FunctionError::Arg(0, "not this one");
    return value::FunctionError::General("it broke");
  };
  fns.emplace("fail", value::Function(fail));
  return fns;
}

}  // namespace qcfsyntax::testing
