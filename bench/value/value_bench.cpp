// Benchmarks of the value system's hot paths: building and reading objects,
// comparing strings, small-number arithmetic and tuple-to-list conversion.
#include <benchmark/benchmark.h>

#include "value/convert.h"
#include "value/value.h"

namespace {

using namespace value;

// Names run from attribute_0 to attribute_49 in numeric order, which is not sorted order:
// attribute_10 sorts before attribute_2.
std::vector<std::pair<std::string, Value>> fiftyAttrs() {
  std::vector<std::pair<std::string, Value>> attrs;
  for (int i = 0; i < 50; i++) attrs.emplace_back("attribute_" + std::to_string(i), StringVal("value " + std::to_string(i)));
  return attrs;
}

void BM_BuildObject50(benchmark::State& state) {
  // Const and built once, so each iteration constructs the object from the same unchanged pairs.
  const auto attrs = fiftyAttrs();
  for (auto _ : state) {
    Value v = ObjectVal(attrs);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_BuildObject50);

void BM_GetAttr(benchmark::State& state) {
  const Value obj = ObjectVal(fiftyAttrs());
  for (auto _ : state) {
    // The name is one of the fifty, so this times a lookup that succeeds.
    Value v = obj.GetAttr("attribute_37");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_GetAttr);

void BM_CompareStrings(benchmark::State& state) {
  const Value a = StringVal("arn:aws:iam::123456789012:role/some-service-role");
  // Built separately from the same text as a, so no differing character can end the comparison
  // early.
  const Value b = StringVal("arn:aws:iam::123456789012:role/some-service-role");
  for (auto _ : state) {
    Value r = a.Equals(b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CompareStrings);

void BM_AddSmallNumbers(benchmark::State& state) {
  const Value a = NumberIntVal(40);
  const Value b = NumberIntVal(2);
  for (auto _ : state) {
    auto r = a.Add(b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AddSmallNumbers);

void BM_AddDecimals(benchmark::State& state) {
  // Neither 0.1 nor 0.2 has a finite binary fraction; they are parsed from text instead of passing
  // through a double.
  const Value a = *ParseNumberVal("0.1");
  const Value b = *ParseNumberVal("0.2");
  for (auto _ : state) {
    auto r = a.Add(b);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AddDecimals);

void BM_ConvertTuple100ToList(benchmark::State& state) {
  std::vector<Value> elems;
  // The elements are strings already, so the conversion changes the container and not the element
  // type.
  for (int i = 0; i < 100; i++) elems.push_back(StringVal("element " + std::to_string(i)));
  const Value tuple = TupleVal(std::move(elems));
  const Type want = Type::List(Type::String());
  for (auto _ : state) {
    auto r = Convert(tuple, want);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ConvertTuple100ToList);

void BM_CopyValue(benchmark::State& state) {
  const Value obj = ObjectVal(fiftyAttrs());
  for (auto _ : state) {
    // The copy goes out of scope inside the loop body, so its destruction is timed along with the
    // copying.
    Value copy = obj;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyValue);

}  // namespace

BENCHMARK_MAIN();
