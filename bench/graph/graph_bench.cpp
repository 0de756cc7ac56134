// Walker overhead per node: no-op nodes, so the figures are the cost of
// scheduling, handing tasks to the pool, spans (no exporter) and completion.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/context.h"
#include "policy/runtime/framework/graph/capabilities.h"
#include "policy/runtime/framework/graph/graph.h"

namespace {

struct Data {};
using DataPtr = std::shared_ptr<Data>;

class Noop : public graph::ExecutableGraphNode<Data> {
 public:
  common::Status Execute(const common::Context&, const DataPtr&) const override { return {}; }
};

// Expands into `width` independent no-op nodes, as a policy expands into its steps.
class Fan : public graph::ExpandableGraphNode<Data> {
 public:
  Fan(std::string key, int width) : key_(std::move(key)), width_(width) {}
  common::Result<graph::Expansion<Data>> Expand(const common::Context&, const DataPtr& d) const override {
    graph::Expansion<Data> e;
    e.graph.emplace();
    auto noop = std::make_shared<Noop>();
    for (int i = 0; i < width_; ++i) {
      if (!e.graph->AddNode(key_ + "." + std::to_string(i), noop).ok()) return common::Status::Error("dup");
    }
    e.data = d;
    return e;
  }

 private:
  std::string key_;
  int width_;
};

void setPerNode(benchmark::State& state, int64_t nodes) {
  state.SetItemsProcessed(state.iterations() * nodes);
  // Wall time per node, shown with an SI prefix ("850n" + "s": 850 ns).
  state.counters["per_node"] = benchmark::Counter(static_cast<double>(state.iterations() * nodes),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WalkIndependentNodes(benchmark::State& state) {
  const int n = 1000;
  graph::Graph<Data> g;
  auto noop = std::make_shared<Noop>();
  for (int i = 0; i < n; ++i) (void)g.AddNode("set:local.n" + std::to_string(i), noop);
  auto data = std::make_shared<Data>();
  auto ctx = common::Context::Background();
  for (auto _ : state) {
    auto errors = g.Walk(ctx, data, graph::WalkOpts{static_cast<int>(state.range(0))});
    benchmark::DoNotOptimize(errors);
  }
  setPerNode(state, n);
}
BENCHMARK(BM_WalkIndependentNodes)->Arg(1)->Arg(4)->UseRealTime();

void BM_WalkExpandingNodes(benchmark::State& state) {
  const int n = 100, width = 5;
  graph::Graph<Data> g;
  for (int i = 0; i < n; ++i) {
    std::string key = "f.policy.qcf:resource_policy.t.p" + std::to_string(i);
    (void)g.AddNode(key, std::make_shared<Fan>(key, width));
  }
  auto data = std::make_shared<Data>();
  auto ctx = common::Context::Background();
  for (auto _ : state) {
    auto errors = g.Walk(ctx, data, graph::WalkOpts{static_cast<int>(state.range(0))});
    benchmark::DoNotOptimize(errors);
  }
  // Counted: the 100 expandable nodes and their 500 expansion nodes.
  setPerNode(state, n * (width + 1));
}
BENCHMARK(BM_WalkExpandingNodes)->Arg(1)->Arg(4)->UseRealTime();

// A walk the size of a small evaluation (3 policies of 3 steps each), spread
// over the pool from the start (0) or kept on the calling thread (1, the
// default): the difference is the cost of the pool's wake-ups.
void BM_SmallWalk(benchmark::State& state) {
  graph::Graph<Data> g;
  for (int i = 0; i < 3; ++i) {
    std::string key = "f.policy.qcf:resource_policy.t.p" + std::to_string(i);
    (void)g.AddNode(key, std::make_shared<Fan>(key, 3));
  }
  graph::WalkOpts opts;
  if (state.range(0) == 0) opts.SpreadAfter = {};
  auto data = std::make_shared<Data>();
  auto ctx = common::Context::Background();
  for (auto _ : state) {
    auto errors = g.Walk(ctx, data, opts);
    benchmark::DoNotOptimize(errors);
  }
}
BENCHMARK(BM_SmallWalk)->Arg(0)->Arg(1)->UseRealTime()->MeasureProcessCPUTime();

// Baseline for the worker model: a thread started and joined per node task,
// four at a time, for 1,000 no-op tasks.
void BM_ThreadPerTask(benchmark::State& state) {
  const int n = 1000;
  for (auto _ : state) {
    for (int i = 0; i < n; i += 4) {
      std::thread ts[4];
      for (auto& t : ts) t = std::thread([] { benchmark::ClobberMemory(); });
      for (auto& t : ts) t.join();
    }
  }
  setPerNode(state, n);
}
BENCHMARK(BM_ThreadPerTask)->UseRealTime();

// Many walks at once, as concurrent evaluations do: 8 threads each walking
// their own 100-node graph on the shared pool.
void BM_ConcurrentWalks(benchmark::State& state) {
  const int n = 100;
  graph::Graph<Data> g;
  auto noop = std::make_shared<Noop>();
  for (int i = 0; i < n; ++i) (void)g.AddNode("n" + std::to_string(i), noop);
  auto data = std::make_shared<Data>();
  auto ctx = common::Context::Background();
  for (auto _ : state) {
    auto errors = g.Walk(ctx, data);
    benchmark::DoNotOptimize(errors);
  }
  setPerNode(state, n);
}
BENCHMARK(BM_ConcurrentWalks)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
