// Side-by-side timing of our code and a reference library in one benchmark:
// both run alternately in every iteration, so a loaded machine slows both alike.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <type_traits>

namespace bench {

// CPU time of this thread in nanoseconds (waiting for a core does not count).
inline int64_t threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// CPU time of one call of `fn`. When `fn` returns something, that result is
// dropped after the clock is read: what a call builds and hands back is
// timed, tearing it down is not (parsed files live as long as the process).
template <typename Fn>
int64_t timedCall(Fn& fn) {
  if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
    const int64_t t0 = threadCpuNs();
    fn();
    return threadCpuNs() - t0;
  } else {
    const int64_t t0 = threadCpuNs();
    auto result = fn();
    const int64_t t1 = threadCpuNs();
    benchmark::DoNotOptimize(result);
    return t1 - t0;
  }
}

// Runs `ours` and `theirs` once per iteration each and reports their CPU
// times per call ("ours_ns", "theirs_ns") and "ratio" = ours / theirs. When
// the two work on inputs of different sizes, give the sizes: the ratio is
// then one of time per input byte.
template <typename Ours, typename Theirs>
void SideBySide(benchmark::State& state, Ours&& ours, Theirs&& theirs, double oursBytes = 1,
                double theirsBytes = 1) {
  int64_t oursNs = 0, theirsNs = 0, calls = 0;
  for (auto _ : state) {
    oursNs += timedCall(ours);
    theirsNs += timedCall(theirs);
    ++calls;
  }
  if (calls == 0 || theirsNs == 0) return;
  state.counters["ours_ns"] = static_cast<double>(oursNs) / static_cast<double>(calls);
  state.counters["theirs_ns"] = static_cast<double>(theirsNs) / static_cast<double>(calls);
  state.counters["ratio"] =
      (static_cast<double>(oursNs) / oursBytes) / (static_cast<double>(theirsNs) / theirsBytes);
}

}  // namespace bench
