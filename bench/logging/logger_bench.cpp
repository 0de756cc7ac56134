// Cost of log events: suppressed (below the level), and written in each format.
#include <benchmark/benchmark.h>

#include "logging/logger.h"

namespace {

// Times a Debug call on a logger set to Error, which suppresses it, and on one set to Trace, which
// writes it to this writer. The writer discards the data, so no I/O enters the figures, and marks
// the pointer as used so that the compiler cannot drop the work behind it.
class NullWriter : public logging::Writer {
 public:
  void Write(std::string_view data) override { benchmark::DoNotOptimize(data.data()); }
};

logging::Logger makeLogger(logging::Level level, bool json) {
  return logging::Logger(logging::LoggerOptions{
      .Name = "zvpolicy-plugin", .Level = level, .Output = std::make_shared<NullWriter>(), .JSONFormat = json});
}

void BM_SuppressedEvent(benchmark::State& state) {
  logging::Logger logger = makeLogger(logging::Level::Error, true);
  for (auto _ : state) {
    logger.Debug("evaluate rpc complete", "kind", "resource", "address", "aws_instance.a", "duration_ms", 12);
  }
}
BENCHMARK(BM_SuppressedEvent);

void BM_WrittenEvent(benchmark::State& state) {
  logging::Logger logger = makeLogger(logging::Level::Trace, state.range(0) == 1);
  for (auto _ : state) {
    logger.Debug("evaluate rpc complete", "kind", "resource", "address", "aws_instance.a", "result", "allow",
                 "evaluations", 3, "duration_ms", 12.5);
  }
}
// Argument 0 selects the plain format and 1 selects JSON.
BENCHMARK(BM_WrittenEvent)->Arg(0)->Arg(1)->ArgNames({"json"});

}  // namespace

BENCHMARK_MAIN();
