// Benchmarks of the standard functions on hot paths: regex with a constant
// pattern (the compiled-pattern cache), format, and jsonencode of a nested object.
#include <benchmark/benchmark.h>

#include "stdlib/stdlib.h"

namespace {

using namespace value;

// Looking up the function and building the arguments happen before the loop, so the timed part is
// the call itself; DoNotOptimize keeps the unused result from being discarded. The subject holds a
// single match, prod-42, which gives env = prod and num = 42.
void BM_RegexConstantPattern(benchmark::State& state) {
  const Function& f = stdlib::Get("regex");
  std::vector<Value> args = {StringVal("(?P<env>[a-z]+)-(?P<num>\\d+)"), StringVal("resource prod-42 in region")};
  for (auto _ : state) {
    auto r = f.Call(std::span<const Value>(args));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RegexConstantPattern);

// The pattern finds four words in the text (alpha, beta, gamma, delta), so a call also pays for
// collecting several matches.
void BM_RegexAllConstantPattern(benchmark::State& state) {
  const Function& f = stdlib::Get("regexall");
  std::vector<Value> args = {StringVal("[a-z]+"), StringVal("alpha 1 beta 2 gamma 3 delta")};
  for (auto _ : state) {
    auto r = f.Call(std::span<const Value>(args));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RegexAllConstantPattern);

void BM_Format(benchmark::State& state) {
  const Function& f = stdlib::Get("format");
  // One argument for each verb, in order; %% takes none. By printf rules the text is
  // "instance-00042: 99.50% of true".
  std::vector<Value> args = {StringVal("%s-%05d: %.2f%% of %v"), StringVal("instance"), NumberIntVal(42),
                             NumberFloatVal(99.5), BoolVal(true)};
  for (auto _ : state) {
    auto r = f.Call(std::span<const Value>(args));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Format);

// Builds a tree in which an object above the leaves has three children, so depth d gives 3^d
// leaves: 13 objects for depth 2 and 121 for depth 4. The recursion stops only at 0, so depth must
// not be negative.
Value nestedObject(int depth) {
  if (depth == 0) {
    // The quotes inside the name make the encoder escape characters as well as copy them.
    return ObjectVal({{"id", NumberIntVal(7)}, {"name", StringVal("leaf \"quoted\"")}, {"on", BoolVal(true)}});
  }
  std::vector<Value> items;
  for (int i = 0; i < 3; i++) items.push_back(nestedObject(depth - 1));
  return ObjectVal({{"children", TupleVal(std::move(items))},
                    {"tags", MapVal({{"env", StringVal("prod")}, {"team", StringVal("core")}})},
                    {"level", NumberIntVal(depth)}});
}

void BM_JsonEncodeNested(benchmark::State& state) {
  const Function& f = stdlib::Get("jsonencode");
  std::vector<Value> args = {nestedObject(static_cast<int>(state.range(0)))};
  for (auto _ : state) {
    auto r = f.Call(std::span<const Value>(args));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_JsonEncodeNested)->Arg(2)->Arg(4);

// Work that grows with the input: each of these should scale about linearly
// with state.range(0) (compare the per-size times), up to its limit.
void BM_ParseIntDigits(benchmark::State& state) {
  const Function& f = stdlib::Get("parseint");
  // In base 16, n digits of f stand for 16^n - 1, so even the smallest size, 64 digits, needs 256
  // bits and goes past the machine integers.
  std::vector<Value> args = {StringVal(std::string(static_cast<size_t>(state.range(0)), 'f')), NumberIntVal(16)};
  for (auto _ : state) {
    auto r = f.Call(std::span<const Value>(args));
    benchmark::DoNotOptimize(r);
  }
  // Complexity() fits the measured times against this number, so it has to be the size that the
  // input was built from.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseIntDigits)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

void BM_RegexAllGroupsManyMatches(benchmark::State& state) {
  const Function& f = stdlib::Get("regexall");
  std::string text;
  // Adds one match with two groups, key and value, so the number of matches equals state.range(0).
  for (int64_t i = 0; i < state.range(0); i++) text += "key=value; ";
  std::vector<Value> args = {StringVal("(\\w+)=(\\w+)"), StringVal(text)};
  for (auto _ : state) {
    auto r = f.Call(std::span<const Value>(args));
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(state.range(0));
}
// Runs with 64, 512, 4096 and 32768 matches.
BENCHMARK(BM_RegexAllGroupsManyMatches)->RangeMultiplier(8)->Range(64, 32768)->Complexity();

void BM_SplitLines(benchmark::State& state) {
  const Function& f = stdlib::Get("split");
  std::string text;
  // The text ends with the separator, so the last line is closed like the others.
  for (int64_t i = 0; i < state.range(0); i++) text += "a line of text\n";
  std::vector<Value> args = {StringVal("\n"), StringVal(text)};
  for (auto _ : state) {
    auto r = f.Call(std::span<const Value>(args));
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SplitLines)->RangeMultiplier(8)->Range(64, 32768)->Complexity();

}  // namespace

BENCHMARK_MAIN();
