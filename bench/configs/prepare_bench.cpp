// Parsing and preparing generated policy sets: 10 sets of 10 files, the
// policies spread evenly, about 1 KB of QCF per policy.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "policy/configs/prepare.h"
#include "qcf/qcfparse/parser.h"

namespace {

// Builds policy sources in memory, then measures two stages on them separately: turning the text
// into parsed files, and preparing a policy graph from files already parsed. Both benchmarks take
// the total number of policies as their argument and generate the text ahead of the timed loop, so
// building strings is not measured. The second one also parses ahead of its loop and hands the
// same files to every iteration.
constexpr int kSets = 10;
constexpr int kFilesPerSet = 10;

struct Source {
  std::string dir, name, text;
};

// The second label carries set, file and index, so it is unique across the whole run: set 2, file
// 3, policy 4 gives "check_2_3_4". The first label cycles through seven types, so policy 9 of a
// file gets "storage_bucket_2".
std::string policyText(int set, int file, int i) {
  const std::string id = std::to_string(set) + "_" + std::to_string(file) + "_" + std::to_string(i);
  return "# Storage buckets must be private, tagged and in an allowed region (" + id + ").\n"
         "resource_policy \"storage_bucket_" + std::to_string(i % 7) + "\" \"check_" + id + "\" {\n"
         "  enforcement_level = input.level\n"
         "  filter = attrs.kind == \"bucket\" && core::contains(local.watched, attrs.name)\n"
         "  locals {\n"
         "    owner  = core::lookup(attrs.tags, local.owner_tag, \"\")\n"
         "    region = core::lower(attrs.region)\n"
         "  }\n"
         "  enforce {\n"
         "    condition     = local.owner != \"\"\n"
         "    error_message = \"Bucket ${attrs.name} has no ${local.owner_tag} tag; every bucket needs an owner.\"\n"
         "  }\n"
         "  enforce {\n"
         "    condition     = core::contains(input.allowed_regions, local.region)\n"
         "    error_message = \"Region ${local.region} is not one of ${core::join(\", \", input.allowed_regions)}.\"\n"
         "    info_message  = \"Region ${local.region} is allowed.\"\n"
         "  }\n"
         "  enforce {\n"
         "    condition     = !attrs.public && attrs.encryption.enabled && attrs.versioning == true\n"
         "    error_message = \"Bucket ${attrs.name} must be private, encrypted and versioned.\"\n"
         "  }\n"
         "}\n\n";
}

std::vector<Source> generate(int policies) {
  std::vector<Source> out;
  // Integer division drops any remainder: 1000 policies make 10 per file, 1050 still make 10, and
  // fewer than 100 make none.
  const int perFile = policies / (kSets * kFilesPerSet);
  for (int s = 0; s < kSets; ++s) {
    const std::string dir = "sets/set" + std::to_string(s);
    for (int f = 0; f < kFilesPerSet; ++f) {
      std::string text;
      // The inputs and locals appear once per set, in its first file, while the policies of all
      // ten files refer to them.
      if (f == 0) {
        text += "input \"allowed_regions\" {\n  type    = list(string)\n  default = [\"eu-west-1\", \"eu-central-1\"]\n}\n"
                "input \"level\" {\n  type    = string\n  default = \"mandatory\"\n}\n"
                "locals {\n  owner_tag = \"owner\"\n  watched   = [\"logs\", \"backups\", \"artifacts\"]\n}\n\n";
      }
      for (int i = 0; i < perFile; ++i) text += policyText(s, f, i);
      out.push_back({dir, "file" + std::to_string(f) + ".policy.qcf", std::move(text)});
    }
  }
  return out;
}

framework::Files parseAll(const std::vector<Source>& sources, qcfparse::Parser& parser) {
  framework::Files files;
  for (const auto& src : sources) {
    framework::File f;
    f.Path = src.dir + "/" + src.name;
    f.Name = src.name;
    f.PolicySetDirPath = src.dir;
    auto [parsed, diags] = parser.ParseQCF(src.text, f.Path);
    // Content must take its copy before the next line moves both the file and the parse result
    // into the map.
    f.Content = parsed;
    files.emplace(std::move(f), std::move(parsed));
  }
  return files;
}

size_t totalBytes(const std::vector<Source>& sources) {
  size_t n = 0;
  for (const auto& s : sources) n += s.text.size();
  return n;
}

void BM_ParsePolicies(benchmark::State& state) {
  const auto sources = generate(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new parser per iteration keeps state from one round out of the next. Its construction, and
    // the release of the parsed files, count towards the time.
    qcfparse::Parser parser;
    benchmark::DoNotOptimize(parseAll(sources, parser));
  }
  state.counters["bytes"] = static_cast<double>(totalBytes(sources));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes(sources)));
}

void BM_PreparePolicies(benchmark::State& state) {
  const auto sources = generate(static_cast<int>(state.range(0)));
  qcfparse::Parser parser;
  const framework::Files files = parseAll(sources, parser);
  size_t nodes = 0;
  for (auto _ : state) {
    auto fw = configs::NewPolicyFramework(std::make_shared<configs::PolicyFiles>());
    auto [g, diags] = fw.Prepare(common::Context::Background(), files);
    // The loop has to be left explicitly after reporting an error, and the null check keeps Size()
    // below from being called without a graph.
    if (diags.HasErrors() || !g) {
      state.SkipWithError(diags.Error().c_str());
      break;
    }
    nodes = g->Size();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}

// Iterations(3) fixes the count instead of letting the library choose it; the arguments give 10
// and 100 policies per file.
BENCHMARK(BM_ParsePolicies)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PreparePolicies)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
