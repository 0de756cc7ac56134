// Scanning and parsing throughput of the native syntax on a generated policy
// file of about 1 MB (many blocks, templates, heredocs and expressions).
#include <benchmark/benchmark.h>

#include <string>

#include "qcf/qcfsyntax/parser.h"
#include "qcf/qcfsyntax/scanner.h"

namespace {

std::string generatePolicyFile(size_t targetBytes) {
  std::string out;
  out.reserve(targetBytes + 4096);
  out += "policy {\n  enforcement_level = \"advisory\"\n}\n\n";
  for (int i = 0; out.size() < targetBytes; ++i) {
    const std::string n = std::to_string(i);
    out += "locals {\n  limit_" + n + " = " + n + " * 2 + 1\n  names_" + n +
           " = [for s in input.names : upper(s) if s != \"\"]\n}\n\n";
    out += "resource_policy \"aws_instance\" \"check_" + n + "\" {\n";
    out += "  filter = attrs.tags != null && core::length(attrs.tags) > 0\n";
    out += "  locals {\n    size = attrs.instance_type == \"t2.micro\" ? 1 : local.limit_" + n + "\n  }\n";
    out += "  enforce {\n";
    out += "    condition = contains([\"a\", \"b\", \"c\"], attrs.tags[\"env\"]) || attrs.count <= 10\n";
    out += "    error_message = \"Instance ${attrs.id} (${meta.address}) must be tagged; got %{ if attrs.tags "
           "== null }none%{ else }${join(\", \", keys(attrs.tags))}%{ endif }.\"\n";
    out += "  }\n";
    out += "  enforce {\n    condition = alltrue([for v in attrs.ebs[*].size : v <= 100])\n";
    out += "    info_message = <<-EOT\n      Volume sizes: ${jsonencode(attrs.ebs.*.size)}\n      Checked "
           "item " + n + "\n    EOT\n  }\n";
    out += "  # A comment line\n  labels = { team = \"core\", \"cost-center\" = 42, (local.k) = true }\n";
    out += "}\n\n";
  }
  return out;
}

const std::string& policySource() {
  static const std::string src = generatePolicyFile(1 << 20);
  return src;
}

void BM_LexConfig(benchmark::State& state) {
  const std::string& src = policySource();
  for (auto _ : state) {
    auto result = qcfsyntax::LexConfig(src, "policies/bench.policy.qcf", {1, 1, 0});
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_LexConfig)->Unit(benchmark::kMillisecond);

void BM_ParseConfig(benchmark::State& state) {
  const std::string& src = policySource();
  for (auto _ : state) {
    auto [file, diags] = qcfsyntax::ParseConfig(src, "policies/bench.policy.qcf", {1, 1, 0});
    if (diags.HasErrors()) state.SkipWithError(diags.Error().c_str());
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_ParseConfig)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
