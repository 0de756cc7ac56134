// Evaluation cost of a typical policy condition: attribute access, a
// comparison, a function call and a template, on one parsed tree.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <new>

#include "qcf/eval_context.h"
#include "qcf/qcfsyntax/parser.h"

namespace {

// Every operator new of the process is counted, so that the benchmark can
// report allocations per evaluation next to its time.
std::atomic<int64_t> gAllocations{0};

}  // namespace

void* operator new(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// GCC cannot see that this operator new is malloc underneath.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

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
  const int64_t allocationsBefore = gAllocations.load();
  for (auto _ : state) {
    auto result = node->Value(ctx.get());
    benchmark::DoNotOptimize(result);
  }
  state.counters["allocs_per_eval"] =
      static_cast<double>(gAllocations.load() - allocationsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PolicyCondition)->Iterations(1000000);

}  // namespace

BENCHMARK_MAIN();
