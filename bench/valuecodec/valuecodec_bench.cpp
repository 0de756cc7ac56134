// MessagePack encode and decode of a resource object of about 10 KB, sent as
// the host sends planned attributes (declared type "dynamic").
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#ifdef ZV_BENCH_MSGPACK_CXX
#include <msgpack.hpp>
#endif

#include "bench/common/side_by_side.h"
#include "value/refinement.h"
#include "valuecodec/value_json.h"
#include "valuecodec/value_msgpack.h"

namespace {

using value::Type;
using value::Value;

// A compute-instance-like resource: scalars, tags, nested blocks, lists of
// objects, a few unknowns and nulls.
Value resource() {
  std::map<std::string, Value> attrs;
  for (int i = 0; i < 60; ++i) {
    // The multiplier only varies the digits: attr_1 holds value-7919-abcdefghij and attr_2 holds
    // value-15838-abcdefghij.
    attrs["attr_" + std::to_string(i)] = value::StringVal("value-" + std::to_string(i * 7919) + "-abcdefghij");
  }
  for (int i = 0; i < 20; ++i) attrs["count_" + std::to_string(i)] = value::NumberIntVal(i * 1000 + 7);
  attrs["ratio"] = value::NumberFloatVal(0.75);
  attrs["enabled"] = value::True();
  // This and the next attribute are unknown but refined: id is known not to be null, and arn also
  // has a known prefix. They are the two that the JSON benchmark has to drop.
  attrs["id"] = value::UnknownVal(Type::String()).RefineNotNull();
  attrs["arn"] = value::UnknownVal(Type::String()).Refine().NotNull().StringPrefix("arn:zv:").NewValue();
  attrs["description"] = value::NullVal(Type::String());
  std::map<std::string, Value> tags;
  for (int i = 0; i < 20; ++i) tags["tag-" + std::to_string(i)] = value::StringVal("team-" + std::to_string(i));
  attrs["tags"] = value::MapVal(tags);
  std::vector<Value> disks;
  for (int i = 0; i < 40; ++i) {
    disks.push_back(value::ObjectVal(std::map<std::string, Value>{
        {"device_name", value::StringVal("/dev/sd" + std::to_string(i))},
        {"size_gb", value::NumberIntVal(100 + i)},
        {"encrypted", value::BoolVal(i % 2 == 0)},
        {"kms_key_id", value::NullVal(Type::String())},
        {"iops", value::NumberIntVal(3000)},
        {"type", value::StringVal("gp3")},
    }));
  }
  attrs["disks"] = value::ListVal(disks);
  std::vector<Value> rules;
  for (int i = 0; i < 30; ++i) {
    // The index goes into the address block and both ports, so no two rules are equal and the set
    // keeps all 30.
    rules.push_back(value::ObjectVal(std::map<std::string, Value>{
        {"cidr_blocks", value::ListVal({value::StringVal("10.0." + std::to_string(i) + ".0/24")})},
        {"from_port", value::NumberIntVal(1000 + i)},
        {"to_port", value::NumberIntVal(2000 + i)},
        {"protocol", value::StringVal("tcp")},
    }));
  }
  attrs["ingress"] = value::SetVal(rules);
  return value::ObjectVal(attrs);
}

// Built on the first call and shared by the benchmarks from then on, so they work on the same
// object. Callers outside the setup code pay only for the static's initialization check.
const Value& fixture() {
  static const Value v = resource();
  return v;
}

void BM_MsgpackEncodeResource(benchmark::State& state) {
  const Value& v = fixture();
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = valuecodec::MarshalValue(v, Type::DynamicPseudoType());
    // The size is noted in the loop so that no extra encoding is needed for the counters; the
    // value is the same in each iteration, as the input does not change.
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Total bytes over all iterations, from which the library reports a throughput in bytes per
  // second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MsgpackEncodeResource);

void BM_MsgpackDecodeResource(benchmark::State& state) {
  // Encoded once, before timing starts, so the loop measures decoding alone.
  const std::string bytes = *valuecodec::MarshalValue(fixture(), Type::DynamicPseudoType());
  for (auto _ : state) {
    auto v = valuecodec::UnmarshalValue(bytes, Type::DynamicPseudoType());
    benchmark::DoNotOptimize(v);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MsgpackDecodeResource);

// The same object with its own type declared: no type JSON on the wire.
void BM_MsgpackDecodeResourceTyped(benchmark::State& state) {
  // Encoder and decoder must be given the same type here, since the bytes do not carry it.
  const Type ty = fixture().Type();
  const std::string bytes = *valuecodec::MarshalValue(fixture(), ty);
  for (auto _ : state) {
    auto v = valuecodec::UnmarshalValue(bytes, ty);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MsgpackDecodeResourceTyped);

#ifdef ZV_BENCH_MSGPACK_CXX
// The yardsticks: msgpack-cxx reading the same bytes into its own object tree,
// and writing that tree back, timed alternately with ours.
void BM_DecodeVsMsgpackCxx(benchmark::State& state) {
  const std::string bytes = *valuecodec::MarshalValue(fixture(), Type::DynamicPseudoType());
  bench::SideBySide(
      state,
      [&] {
        auto v = valuecodec::UnmarshalValue(bytes, Type::DynamicPseudoType());
        benchmark::DoNotOptimize(v);
      },
      [&] {
        // The handle owns the unpacked tree and is destroyed at the end of the lambda, so
        // releasing the tree counts towards the time, just as it does for v on our side.
        msgpack::object_handle oh = msgpack::unpack(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(oh.get());
      });
}
BENCHMARK(BM_DecodeVsMsgpackCxx);

void BM_EncodeVsMsgpackCxx(benchmark::State& state) {
  const std::string bytes = *valuecodec::MarshalValue(fixture(), Type::DynamicPseudoType());
  // Unpacked once from our own encoding, so both sides write the same content. The handle must
  // outlive the SideBySide call, because the second lambda reads the tree through it.
  msgpack::object_handle tree = msgpack::unpack(bytes.data(), bytes.size());
  bench::SideBySide(
      state,
      [&] {
        auto out = valuecodec::MarshalValue(fixture(), Type::DynamicPseudoType());
        benchmark::DoNotOptimize(out);
      },
      [&] {
        // A new buffer for each run, so its growth is part of the measured cost, as our side also
        // produces a new output each time.
        msgpack::sbuffer out;
        msgpack::pack(out, tree.get());
        benchmark::DoNotOptimize(out.data());
      });
}
BENCHMARK(BM_EncodeVsMsgpackCxx);
#endif

void BM_JsonDecodeResource(benchmark::State& state) {
  // Unknowns cannot be JSON: encode the known part only.
  std::map<std::string, Value> known = fixture().AsValueMap();
  // Both unknown attributes have to go before MarshalJSON; the nulls, such as description, can
  // stay because JSON has a null.
  known.erase("id");
  known.erase("arn");
  const Value v = value::ObjectVal(known);
  const std::string text = *valuecodec::MarshalJSON(v, v.Type());
  for (auto _ : state) {
    // Only the text is passed, with no declared type, unlike the MessagePack decoders above.
    auto out = valuecodec::DecodeJSON(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonDecodeResource);

}  // namespace

BENCHMARK_MAIN();
