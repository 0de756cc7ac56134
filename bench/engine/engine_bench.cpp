// CPU per evaluation of one resource against matching policies, with and
// without many policies that do not match; and the engine build time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "policy/engine.h"
#include "qcf/qcfsyntax/parser.h"

// Every allocation of the process (pool threads included) is counted, so that
// the evaluations report their allocations per iteration.
namespace {
// Measures evaluating one resource against a policy engine that is already built, and building
// such an engine. The three evaluation benchmarks differ only in how many policies match the
// resource type and how many do not; they share one routine that builds the engine, loops over the
// same resource and derives allocations per iteration from this counter. The build benchmark
// parses its source first, so its loop covers policy::New and the release of what it returns.
std::atomic<int64_t> allocations{0};
}  // namespace

// GCC takes the replaced operators below for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  // Relaxed order is enough because only the total matters; no other data is published through the
  // counter.
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here, so a request for zero
  // bytes asks for one.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A typical policy: a filter, a local and two enforce blocks with messages.
std::string policy(const std::string& type, int i) {
  return "resource_policy \"" + type + "\" \"p" + std::to_string(i) + "\" {\n" +
         "  filter = attrs.tags != null\n"
         "  locals {\n    limit = " + std::to_string(100 + i) + "\n  }\n"
         "  enforce {\n    condition     = attrs.size <= local.limit\n"
         "    error_message = \"size ${attrs.size} exceeds ${local.limit}\"\n  }\n"
         "  enforce {\n    condition    = core::contains(core::keys(attrs.tags), \"env\")\n"
         "    info_message = \"env is ${attrs.tags[\"env\"]}\"\n  }\n}\n";
}

framework::Files files(int matching, int others) {
  std::string src;
  for (int i = 0; i < matching; ++i) src += policy("aws_s3_bucket", i);
  // Each of these policies gets a resource type of its own, so the number of distinct types grows
  // with their count.
  for (int i = 0; i < others; ++i) src += policy("other_type_" + std::to_string(i), i);
  framework::File f;
  f.Name = "p.policy.qcf";
  f.Path = "sets/a/p.policy.qcf";
  f.PolicySetDirPath = "sets/a";
  auto [file, diags] = qcfsyntax::ParseConfig(src, f.Path, qcf::Pos{1, 1, 0});
  if (diags.HasErrors()) std::abort();
  f.Content = file;
  framework::Files out;
  out.emplace(f, file);
  return out;
}

void evaluate(benchmark::State& state, int matching, int others) {
  auto [engine, configs, diags] = policy::New(common::Context::Background(), files(matching, others));
  if (diags.HasErrors()) {
    state.SkipWithError(diags.Error().c_str());
    return;
  }
  // This resource meets every matching policy: its tags are not null, the "env" key exists, and
  // size 50 is below the lowest limit, 100 for policy 0.
  const value::Value attrs = value::ObjectVal(
      {{"size", value::NumberIntVal(50)}, {"tags", value::MapVal({{"env", value::StringVal("prod")}})}});
  const value::Value meta = value::ObjectVal({{"operation", value::StringVal("create")}});
  // Read after the engine and the values exist, so their allocations stay out of the result.
  const int64_t before = allocations.load();
  for (auto _ : state) {
    auto details = engine->EvaluatePoliciesFor(common::Context::Background(), "aws_s3_bucket", attrs, value::Value(),
                                               meta, {});
    // One detail per matching policy is expected; any other number ends the run with an error
    // instead of a misleading time.
    if (details.size() != static_cast<size_t>(matching)) {
      state.SkipWithError("unexpected number of details");
      break;
    }
    benchmark::DoNotOptimize(details);
  }
  // kAvgIterations divides the difference by the iteration count: 5000 allocations over 100
  // iterations are shown as 50.
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_Evaluate10Matching(benchmark::State& state) { evaluate(state, 10, 0); }
void BM_Evaluate100Matching(benchmark::State& state) { evaluate(state, 100, 0); }
void BM_Evaluate10Among10000(benchmark::State& state) { evaluate(state, 10, 10000); }

void BM_Build10000Policies(benchmark::State& state) {
  const framework::Files f = files(0, 10000);
  for (auto _ : state) {
    auto built = policy::New(common::Context::Background(), f);
    benchmark::DoNotOptimize(built);
  }
}

// Process CPU time includes the work of other threads, which the default, the CPU time of the main
// thread, would leave out.
BENCHMARK(BM_Evaluate10Matching)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Evaluate100Matching)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Evaluate10Among10000)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Build10000Policies)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
