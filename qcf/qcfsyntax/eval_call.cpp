// Evaluation of function calls: lookup through the context chain with
// suggestions, argument expansion, arity and argument checks, the call.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qcf/didyoumean.h"
#include "qcf/ext/customdecode/decoder.h"
#include "qcf/qcfsyntax/eval_extras.h"
#include "qcf/qcfsyntax/eval_internal.h"
#include "qcf/qcfsyntax/node.h"
#include "common/textfmt.h"
#include "value/arg_buffer.h"
#include "value/convert.h"

namespace qcfsyntax {
namespace {

using detail::evalError;
using common::Sprintf;

constexpr std::string_view kSep = "::";

// A diagnostic about a call to a function that does not exist.
qcf::Diagnostic unknownFunction(const FunctionCallExpr& call, const qcf::EvalContext* ctx) {
  std::vector<std::string> names;
  if (ctx != nullptr && ctx->Functions) {
    names.reserve(ctx->Functions->size());
    for (const auto& entry : *ctx->Functions) names.push_back(entry.first);
  }
  std::string detail;
  std::string shortName = call.Name;
  std::string ns;
  // Splits at the last separator, so a::b::f has the namespace a::b:: and the short name f.
  const size_t sep = call.Name.rfind(kSep);
  if (sep == std::string::npos) {
    std::string suggestion = qcf::NameSuggestion(call.Name, names);
    detail = Sprintf(msg::kNoSuchFunction, call.Name,
                     suggestion.empty() ? std::string() : Sprintf(msg::kDidYouMean, suggestion));
  } else {
    // The namespace keeps its trailing separator. The prefix test below then cannot take corex::f
    // for a member of core::.
    ns = call.Name.substr(0, sep + kSep.size());
    shortName = call.Name.substr(sep + kSep.size());
    std::vector<std::string> candidates;
    for (const auto& n : names) {
      // The prefix is cut off before names are compared, so that a long shared namespace does not
      // make unrelated names look similar. For core::nope the comparison is between "nope" and
      // "none".
      if (n.size() >= ns.size() && n.compare(0, ns.size(), ns) == 0) candidates.push_back(n.substr(ns.size()));
    }
    if (candidates.empty()) {
      detail = Sprintf(msg::kNoFunctionsInNamespace, ns);
    } else {
      std::string suggestion = qcf::NameSuggestion(shortName, candidates);
      detail = Sprintf(msg::kNoSuchFunctionInNamespace, shortName, ns,
                       suggestion.empty() ? std::string() : Sprintf(msg::kDidYouMeanInNamespace, ns, suggestion));
    }
  }
  qcf::Diagnostic d = evalError(call, ctx, msg::kUnknownFunction, std::move(detail), call.NameRange, call.Range());
  // Carries the name in its split form for callers that build their own message. The namespace is
  // empty for a plain name.
  d.Extra = std::make_shared<functionCallUnknownDiagExtra>(shortName, ns);
  return d;
}

// What a call's result counts against the evaluation's budget: a string's
// bytes, or a collection's elements at its top level (cheap to read; what
// lies deeper was counted when it was built).
std::pair<uint64_t, uint64_t> resultWork(const value::Value& v) {
  // Must come first: an absent, unknown or null value has no string or length to read below.
  if (v.IsEmpty() || !v.IsKnown() || v.IsNull()) return {0, 0};
  const value::Type& t = v.Type();
  if (t.IsString()) return {0, v.AsString().size()};
  // Counts one level: a list of 100 lists with 10 elements each charges 100, not 1000.
  if (t.IsCollectionType() || t.IsTupleType() || t.IsObjectType()) return {static_cast<uint64_t>(v.LengthInt()), 0};
  return {0, 0};
}

}  // namespace

// Works in fixed stages: find the function, expand the final argument, check the argument count,
// evaluate and convert the arguments, charge the budget, call. A failed stage returns a dynamic
// value with the diagnostics gathered so far. Within the argument stage errors are collected, so
// one evaluation can report several bad arguments.
ValueResult FunctionCallExpr::Value(const qcf::EvalContext* ctx) const {
  qcf::Diagnostics diags;
  const value::Function* fn = nullptr;
  bool anyTable = false;
  // The nearest context that defines the name wins, and contexts without a table are skipped.
  // anyTable separates "calls are not allowed here" from "no such function", which get different
  // errors.
  for (const qcf::EvalContext* c = ctx; c != nullptr; c = c->Parent()) {
    if (!c->Functions) continue;
    anyTable = true;
    auto it = c->Functions->find(Name);
    if (it != c->Functions->end()) {
      fn = &it->second;
      break;
    }
  }
  if (!anyTable) {
    diags.Append(evalError(*this, ctx, msg::kCallsNotAllowed, Range()));
    return {value::DynamicVal(), std::move(diags)};
  }
  if (fn == nullptr) {
    diags.Append(unknownFunction(*this, ctx));
    return {value::DynamicVal(), std::move(diags)};
  }

  const auto& params = fn->Params();
  const auto& varParam = fn->VarParam();

  // Expanded elements stand in for the last argument as literal expressions.
  std::vector<NodePtr> expanded;
  // Points at the written arguments or at the expanded copy. Later stages must read through this
  // pointer, because Args still holds the unexpanded final argument.
  const std::vector<NodePtr>* args = &Args;
  if (ExpandFinal && !Args.empty()) {
    const NodePtr& last = Args.back();
    auto [expandVal, expandDiags] = last->Value(ctx);
    diags.Extend(expandDiags);
    if (expandDiags.HasErrors()) return {value::DynamicVal(), std::move(diags)};
    const value::Type& et = expandVal.Type();
    // Moves diags into the result, so each use has to return immediately.
    auto invalid = [&](std::string_view detail) {
      diags.Append(evalError(*last, ctx, msg::kInvalidExpandArg, std::string(detail), last->Range(), Range()));
      return ValueResult{value::DynamicVal(), std::move(diags)};
    };
    // A dynamic type is let through so that a null without a concrete type gets the null error
    // instead of the type error.
    if (et.IsDynamic() || et.IsTupleType() || et.IsListType() || et.IsSetType()) {
      if (expandVal.IsNull()) return invalid(msg::kExpandArgNull);
      // The number of elements is not known yet, so the argument count cannot be checked. The call
      // yields an unknown result without an error.
      if (!expandVal.IsKnown() || et.IsDynamic()) return {value::DynamicVal(), std::move(diags)};
      expanded.assign(Args.begin(), Args.end() - 1);
      // Marks on the collection itself are taken off to reach its elements and put back on each of
      // them, otherwise expansion would drop them. With f(a, [1, 2]...) the function gets three
      // arguments, and an empty collection adds none.
      auto [coll, marks] = expandVal.Unmark();
      for (const auto& e : coll.Elements()) {
        auto lit = std::make_shared<LiteralValueExpr>();
        lit->Val = e.WithMarks(marks);
        // Elements have no source position of their own, so errors about them point at the
        // expanded argument.
        lit->SrcRange = last->Range();
        expanded.push_back(std::move(lit));
      }
      args = &expanded;
    } else {
      return invalid(msg::kExpandArgType);
    }
  }

  // Names the first parameter left without a value: with one argument for two parameters that is
  // params[1]. The comparison guarantees that the index is in range.
  if (args->size() < params.size()) {
    diags.Append(evalError(*this, ctx, msg::kNotEnoughArgs.summary,
                           Sprintf(msg::kNotEnoughArgs.detail, Name, varParam ? msg::kAtLeast : std::string_view(),
                                   params.size(), params[args->size()].name),
                           CloseParenRange, Range()));
    return {value::DynamicVal(), std::move(diags)};
  }
  if (args->size() > params.size() && !varParam) {
    // The first argument beyond the declared parameters is the one reported.
    const NodePtr& surplus = (*args)[params.size()];
    diags.Append(evalError(*this, ctx, msg::kTooManyArgs.summary, Sprintf(msg::kTooManyArgs.detail, Name, params.size()),
                           surplus->Range(), Range()));
    return {value::DynamicVal(), std::move(diags)};
  }

  value::ArgBuffer argVals(args->size());
  for (size_t i = 0; i < args->size(); ++i) {
    const NodePtr& arg = (*args)[i];
    // Positions past the fixed parameters share the variadic one. It exists whenever this branch
    // is reached, since the count check above has returned otherwise.
    const value::Parameter& param = i < params.size() ? params[i] : *varParam;
    value::Value v;
    // A custom decoder receives the expression itself, not its value, and so decides whether and
    // how it is evaluated. If it yields no value, an unknown of the parameter's type takes its
    // place.
    if (auto decoder = customdecode::CustomExpressionDecoderForType(param.type)) {
      auto [dv, dd] = (*decoder)(arg, ctx);
      diags.Extend(dd);
      v = dv.IsEmpty() ? value::UnknownVal(param.type) : std::move(dv);
    } else {
      auto [raw, argDiags] = arg->Value(ctx);
      diags.Extend(argDiags);
      if (raw.Type().Conforms(param.type)) {
        v = std::move(raw);
      } else {
        auto conv = value::Convert(raw, param.type);
        if (!conv.ok()) {
          std::string err = conv.error().Error();
          qcf::Diagnostic d = evalError(*arg, ctx, msg::kInvalidFunctionArg.summary,
                                        Sprintf(msg::kInvalidFunctionArg.detail, param.name, err),
                                        arg->StartRange(), Range());
          d.Extra = std::make_shared<functionCallDiagExtra>(Name, err);
          diags.Append(std::move(d));
          // A placeholder that lets the loop go on to check the remaining arguments. The error
          // just added makes the check after the loop return, so the function is not called with
          // it.
          v = value::UnknownVal(param.type);
        } else {
          v = std::move(conv).value();
        }
      }
    }
    argVals[i] = std::move(v);
  }
  if (diags.HasErrors()) return {value::DynamicVal(), std::move(diags)};

  // A spent budget stops the evaluation before the next call does its work.
  if (!detail::chargeWork(*this, ctx, 0, 0, diags)) return {value::DynamicVal(), std::move(diags)};
  auto result = fn->Call(argVals.args());
  if (result.ok()) {
    // The size of a result is known only after the call, so it is charged here, and a result that
    // exceeds the budget is discarded.
    auto [elements, bytes] = resultWork(*result);
    if (!detail::chargeWork(*this, ctx, elements, bytes, diags)) return {value::DynamicVal(), std::move(diags)};
    return {std::move(result).value(), std::move(diags)};
  }

  const value::FunctionError& fe = result.error();
  const std::string err = fe.Error();
  qcf::Diagnostic d;
  const size_t idx = static_cast<size_t>(fe.argIndex);
  // Picks the parameter the function blames. An index past the fixed parameters means the variadic
  // one; without one, the error is reported as a failure of the whole call.
  const value::Parameter* param =
      !fe.IsArgError() ? nullptr : idx < params.size() ? &params[idx] : varParam ? &*varParam : nullptr;
  if (param != nullptr) {
    // A function may blame a parameter for which no argument was given, such as an empty variadic
    // list. The error then points at the call.
    const bool hasArg = idx < args->size();
    const NodePtr& subjectNode = hasArg ? (*args)[idx] : nullptr;
    d = evalError(hasArg ? static_cast<const Node&>(*subjectNode) : *this, ctx, msg::kInvalidFunctionArg.summary,
                  Sprintf(msg::kInvalidFunctionArg.detail, param->name, err),
                  hasArg ? subjectNode->StartRange() : Range(), Range());
  } else {
    d = evalError(*this, ctx, msg::kFunctionCallFailed.summary, Sprintf(msg::kFunctionCallFailed.detail, Name, err),
                  StartRange(), Range());
  }
  d.Extra = std::make_shared<functionCallDiagExtra>(Name, err);
  diags.Append(std::move(d));
  return {value::DynamicVal(), std::move(diags)};
}

}  // namespace qcfsyntax
