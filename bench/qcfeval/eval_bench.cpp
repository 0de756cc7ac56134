// Evaluation cost of a typical policy condition: attribute access, a
// comparison, a function call and a template, on one parsed tree.
#include <benchmark/benchmark.h>

#include <cctype>

#include "qcf/eval_context.h"
#include "qcf/qcfsyntax/parser.h"

namespace {

std::shared_ptr<qcf::EvalContext> policyContext() {
  auto ctx = std::make_shared<qcf::EvalContext>();
  auto tags = value::ObjectVal({{"env", value::StringVal("prod")}, {"owner", value::StringVal("team-a")}});
  ctx->Variables = qcf::EvalContext::VariableMap{
      {"attrs", value::ObjectVal({{"instance_type", value::StringVal("t3.micro")},
                                  {"tags", tags},
                                  {"size", value::NumberIntVal(20)}})},
      {"input", value::ObjectVal({{"max_size", value::NumberIntVal(100)}})},
  };
  value::FunctionSpec lower;
  lower.params = {value::Parameter{"str", "", value::Type::String()}};
  lower.type = value::StaticReturnType(value::Type::String());
  lower.impl = [](std::span<const value::Value> args, const value::Type&) -> value::FuncResult<value::Value> {
    std::string s = args[0].AsString();
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value::StringVal(s);
  };
  ctx->Functions = qcf::EvalContext::FunctionMap{{"core::lower", value::Function(lower)}};
  return ctx;
}

void BM_PolicyCondition(benchmark::State& state) {
  auto [node, diags] = qcfsyntax::ParseExpression(
      R"(attrs.size <= input.max_size && core::lower(attrs.tags["env"]) == "prod" && "${attrs.tags.owner}-x" != "")",
      "bench.qcf", qcf::Pos{1, 1, 0});
  if (diags.HasErrors()) {
    state.SkipWithError(diags.Error().c_str());
    return;
  }
  auto ctx = policyContext();
  for (auto _ : state) {
    auto result = node->Value(ctx.get());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_PolicyCondition)->Iterations(1000000);

}  // namespace

BENCHMARK_MAIN();
