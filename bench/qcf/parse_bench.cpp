// Scanning and parsing throughput of the native syntax on a generated policy
// file of about 1 MB (many blocks, templates, heredocs and expressions), and
// of the JSON syntax on the same policies; both against nlohmann::json
// reading the JSON form, and the bytes of syntax tree per byte of source.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>

#include "bench/common/side_by_side.h"
#include "qcf/qcfsyntax/parser.h"
#include "qcf/qcfsyntax/scanner.h"
#ifdef ZV_BENCH_JSON_SYNTAX
#include <nlohmann/json.hpp>

#include "qcf/qcfjson/parser.h"
#endif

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

// The same policies in the JSON syntax: blocks become objects keyed by type
// and labels, expressions become "${...}" templates.
std::string generateJSONPolicyFile(size_t targetBytes) {
  std::string locals, policies;
  for (int i = 0; locals.size() + policies.size() < targetBytes; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) locals += ",\n", policies += ",\n";
    locals += "    {\"limit_" + n + "\": \"${" + n + " * 2 + 1}\", \"names_" + n +
              "\": \"${[for s in input.names : upper(s) if s != \\\"\\\"]}\"}";
    policies += "      \"check_" + n + "\": {\n";
    policies += "        \"filter\": \"${attrs.tags != null && core::length(attrs.tags) > 0}\",\n";
    policies += "        \"locals\": {\"size\": \"${attrs.instance_type == \\\"t2.micro\\\" ? 1 : local.limit_" + n + "}\"},\n";
    policies += "        \"enforce\": [\n";
    policies += "          {\"condition\": \"${contains([\\\"a\\\", \\\"b\\\", \\\"c\\\"], attrs.tags[\\\"env\\\"]) || attrs.count <= 10}\",\n";
    policies += "           \"error_message\": \"Instance ${attrs.id} (${meta.address}) must be tagged; got %{ if attrs.tags "
                "== null }none%{ else }${join(\\\", \\\", keys(attrs.tags))}%{ endif }.\"},\n";
    policies += "          {\"condition\": \"${alltrue([for v in attrs.ebs[*].size : v <= 100])}\",\n";
    policies += "           \"info_message\": \"Volume sizes: ${jsonencode(attrs.ebs.*.size)}\\nChecked item " + n + "\\n\"}\n";
    policies += "        ],\n";
    policies += "        \"labels\": {\"team\": \"core\", \"cost-center\": 42, \"enabled\": true}\n";
    policies += "      }";
  }
  return "{\n  \"policy\": {\"enforcement_level\": \"advisory\"},\n  \"locals\": [\n" + locals +
         "\n  ],\n  \"resource_policy\": {\n    \"aws_instance\": {\n" + policies + "\n    }\n  }\n}\n";
}

const std::string& jsonPolicySource() {
  static const std::string src = generateJSONPolicyFile(1 << 20);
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

#ifdef ZV_BENCH_JSON_SYNTAX
// Native parse of the native file against nlohmann::json reading the JSON
// form of the same policies; the ratio is per source byte. Both trees are
// dropped outside the timing: Setup keeps what it parses.
void BM_ParseConfigVsNlohmann(benchmark::State& state) {
  const std::string& src = policySource();
  const std::string& json = jsonPolicySource();
  bench::SideBySide(
      state,
      [&] { return qcfsyntax::ParseConfig(src, "policies/bench.policy.qcf", {1, 1, 0}); },
      [&] { return nlohmann::json::parse(json); }, static_cast<double>(src.size()),
      static_cast<double>(json.size()));
}
BENCHMARK(BM_ParseConfigVsNlohmann)->Unit(benchmark::kMillisecond);

void BM_ParseJSONSyntaxVsNlohmann(benchmark::State& state) {
  const std::string& json = jsonPolicySource();
  if (auto [file, diags] = qcfjson::Parse(json, "policies/bench.policy.json"); diags.HasErrors()) {
    state.SkipWithError(diags.Error().c_str());
    return;
  }
  bench::SideBySide(
      state,
      [&] { return qcfjson::Parse(json, "policies/bench.policy.json"); },
      [&] { return nlohmann::json::parse(json); });
}
BENCHMARK(BM_ParseJSONSyntaxVsNlohmann)->Unit(benchmark::kMillisecond);
#endif

// Heap bytes in use, mapped blocks included (large arena chunks are mapped).
size_t heapInUse() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Heap bytes held by the parsed tree of the native file, per source byte.
void BM_TreeBytesPerSourceByte(benchmark::State& state) {
  const std::string& src = policySource();
  double perByte = 0;
  for (auto _ : state) {
    const size_t before = heapInUse();
    auto [file, diags] = qcfsyntax::ParseConfig(src, "policies/bench.policy.qcf", {1, 1, 0});
    const size_t after = heapInUse();
    perByte = static_cast<double>(after - before) / static_cast<double>(src.size());
    benchmark::DoNotOptimize(file);
  }
  state.counters["tree_bytes_per_source_byte"] = perByte;
}
BENCHMARK(BM_TreeBytesPerSourceByte)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
