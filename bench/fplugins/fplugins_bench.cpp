// Function plugins: one plugin function call from an expression (encode,
// gRPC over the Unix socket, decode) and the start-up of a plugin process as
// each evaluation does it (start, handshake, mutual TLS, Setup, stop).
#include <benchmark/benchmark.h>

#include <string>

#include "policy/plugins/bind.h"
#include "policy/plugins/client/plugin_client.h"
#include "qcf/eval_context.h"
#include "qcf/qcfsyntax/parser.h"

namespace {

void BM_PluginFunctionCall(benchmark::State& state) {
  const common::Context ctx = common::Context::Background();
  auto [netver, diags] = plugins::Setup(ctx, "netver", ZV_NETVER_PLUGIN_PATH);
  if (!netver) {
    state.SkipWithError(diags.Error().c_str());
    return;
  }
  auto [functions, listDiags] = netver->ListFunctions(ctx);
  qcf::EvalContext evalCtx;
  evalCtx.Functions.emplace();
  for (const auto& [name, fn] : functions) {
    evalCtx.Functions->emplace("plugin::netver::" + name, plugins::BindFunction(netver, ctx, name, fn));
  }
  auto [node, parseDiags] = qcfsyntax::ParseExpression(R"(plugin::netver::cidr_contains("10.0.0.0/8", "10.1.2.3"))",
                                                       "bench.qcf", qcf::Pos{1, 1, 0});
  for (auto _ : state) {
    auto [v, d] = node->Value(&evalCtx);
    benchmark::DoNotOptimize(v);
  }
  netver->Stop();
}
BENCHMARK(BM_PluginFunctionCall)->Unit(benchmark::kMicrosecond);

void BM_PluginStartup(benchmark::State& state) {
  const common::Context ctx = common::Context::Background();
  for (auto _ : state) {
    auto [netver, diags] = plugins::Setup(ctx, "netver", ZV_NETVER_PLUGIN_PATH);
    if (!netver) {
      state.SkipWithError(diags.Error().c_str());
      return;
    }
    netver->Stop();
  }
}
BENCHMARK(BM_PluginStartup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
