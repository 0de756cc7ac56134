// Benchmarks of the core:: function table.
#include <benchmark/benchmark.h>

#include "policy/lang/functions.h"

namespace {

// A policy calling core::regex_match with a constant pattern: every call goes
// through the value::Function path (permission checks, type rule, result
// refinement) and finds the compiled pattern in the process-wide cache.
void BM_RegexMatchConstantPattern(benchmark::State& state) {
  const auto fns = lang::GetFunctions(common::Context::Background(), lang::Callbacks{});
  const value::Function& fn = fns.at("core::regex_match");
  const value::Value args[] = {value::StringVal("ami-0123456789abcdef0"),
                               value::StringVal("^ami-[0-9a-f]{8,17}$")};
  for (auto _ : state) {
    auto r = fn.Call(std::span<const value::Value>(args));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RegexMatchConstantPattern)->Iterations(1000000);

// The table is built for every policy set and evaluation.
void BM_GetFunctions(benchmark::State& state) {
  const auto ctx = common::Context::Background();
  for (auto _ : state) {
    auto fns = lang::GetFunctions(ctx, lang::Callbacks{});
    benchmark::DoNotOptimize(fns);
  }
}
BENCHMARK(BM_GetFunctions);

}  // namespace

BENCHMARK_MAIN();
