/*
 * Evaluates argument expressions inside the function body, so that their errors become data
 * instead of failing the caller. Both functions declare parameters of the closure type, which
 * makes the call pass expressions unevaluated, and unwrap them with ExpressionClosureFromVal.
 * tryExpressions serves both the type and the implementation callback of try, whereas can has a
 * fixed boolean type and evaluates in its implementation.
 */
#include "qcf/ext/tryfunc/tryfunc.h"

#include <string>
#include <vector>

#include "qcf/ext/customdecode/expression_closure.h"

namespace tryfunc {
namespace {

value::FuncResult<value::Value> tryExpressions(std::span<const value::Value> args) {
  // A variadic parameter accepts zero arguments, so the count is checked here.
  if (args.empty()) return value::FunctionError::General("at least one argument is required");
  qcf::Diagnostics failures;
  for (const auto& arg : args) {
    const auto* closure = customdecode::ExpressionClosureFromVal(arg);
    auto [v, diags] = closure->Value();
    // Warnings alone are no failure: those of a successful expression are discarded, those of a
    // failed one join the message.
    if (diags.HasErrors()) {
      failures.Extend(diags);
      continue;
    }
    // A partly unknown value, such as an object with one unknown attribute, is replaced whole by
    // the dynamic unknown.
    if (!v.IsWhollyKnown()) return value::DynamicVal();
    return v;
  }
  std::string msg = "no expression succeeded:\n";
  for (const auto& d : failures) {
    if (d->Subject) {
      msg += "- " + d->Summary + " (at " + d->Subject->String() + ")\n  " + d->Detail + "\n";
    } else {
      msg += "- " + d->Summary + "\n  " + d->Detail + "\n";
    }
  }
  msg += "\nAt least one expression must produce a successful result";
  return value::FunctionError::General(std::move(msg));
}

}  // namespace

const value::Function& TryFunc() {
  static const value::Function fn = [] {
    value::FunctionSpec spec;
    spec.description =
        "Tries each of the given expressions in turn and returns the value of the first one that succeeds.";
    spec.varParam = value::Parameter{"expressions", "", customdecode::ExpressionClosureType()};
    // The result type is the type of the value try produces, so the
    // expressions run once while the call is type-checked and again for the call.
    spec.type = [](std::span<const value::Value> args) -> value::FuncResult<value::Type> {
      // When all expressions fail, the error already surfaces here; an unknown result gives the
      // dynamic type.
      ASSIGN_OR_RETURN(auto v, tryExpressions(args));
      return v.Type();
    };
    spec.impl = [](std::span<const value::Value> args, const value::Type&) { return tryExpressions(args); };
    return value::Function(std::move(spec));
  }();
  return fn;
}

const value::Function& CanFunc() {
  static const value::Function fn = [] {
    value::FunctionSpec spec;
    spec.description = "Tests whether the given expression can be evaluated without errors.";
    spec.params = {value::Parameter{"expression", "", customdecode::ExpressionClosureType()}};
    spec.type = value::StaticReturnType(value::Type::Bool());
    spec.impl = [](std::span<const value::Value> args, const value::Type&) -> value::FuncResult<value::Value> {
      const auto* closure = customdecode::ExpressionClosureFromVal(args[0]);
      auto [v, diags] = closure->Value();
      if (diags.HasErrors()) return value::False();
      // No errors so far, but an unknown part leaves the answer open.
      if (!v.IsWhollyKnown()) return value::UnknownVal(value::Type::Bool());
      return value::True();
    };
    return value::Function(std::move(spec));
  }();
  return fn;
}

}  // namespace tryfunc
