// libFuzzer entry: evaluation, where unbounded work hides. The input (after a
// first byte choosing expression or template) is parsed and evaluated against
// a small fixed context with every core:: function that does no I/O.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "policy/lang/functions.h"
#include "qcf/eval_budget.h"
#include "qcf/eval_context.h"
#include "qcf/qcfsyntax/parser.h"
#include "value/value.h"

namespace {

std::shared_ptr<const qcf::EvalContext> fixedContext() {
  auto ctx = std::make_shared<qcf::EvalContext>();
  auto fns = lang::GetFunctions(common::Context::Background(), lang::Callbacks{});
  // Requests leave the process; host callbacks have no host here.
  for (const char* io : {"core::gethttprequest", "core::getresources", "core::getdatasource"}) fns.erase(io);
  ctx->Functions = std::move(fns);
  using namespace value;
  ctx->Variables = qcf::EvalContext::VariableMap{
      {"s", StringVal("hello, world")},
      {"n", NumberIntVal(42)},
      {"f", NumberVal(*Number::Parse("-1.5"))},
      {"b", True()},
      {"l", ListVal({StringVal("a"), StringVal("b"), StringVal("c")})},
      {"m", MapVal({{"x", NumberIntVal(1)}, {"y", NumberIntVal(2)}})},
      {"o", ObjectVal({{"name", StringVal("web")}, {"tags", ListVal({StringVal("t")})}, {"count", NumberIntVal(3)}})},
      {"u", UnknownVal(Type::String())},
      {"secret", StringVal("hunter2").Mark(Mark::Sensitive())},
      {"nul", NullVal(Type::DynamicPseudoType())},
  };
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<const qcf::EvalContext> ctx = fixedContext();
  if (size == 0) return 0;
  std::string_view src(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto [node, diags] = data[0] % 2 == 0 ? qcfsyntax::ParseExpression(src, "fuzz.qcf", {1, 1, 0})
                                        : qcfsyntax::ParseTemplate(src, "fuzz.qcf", {1, 1, 0});
  if (diags.HasErrors() || !node) return 0;
  // An eighth of the product's budget: work the budget counts stays far below
  // the timeout even under the sanitizers, so an input that still times out
  // has found work the budget does not count.
  auto eval = ctx->NewEvaluation();
  eval->Budget = std::make_shared<qcf::EvalBudget>(qcf::kMaxEvaluationElements / 8, qcf::kMaxEvaluationBytes / 8);
  auto [v, evalDiags] = node->Value(eval.get());
  (void)v.IsWhollyKnown();
  return 0;
}
