// Side-by-side timing of our code and a reference library in one benchmark:
// both run alternately in every iteration, so a loaded machine slows both alike.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>

namespace bench {

// CPU time of this thread in nanoseconds (waiting for a core does not count).
inline int64_t threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Runs `ours` and `theirs` once per iteration each and reports their CPU
// times per call ("ours_ns", "theirs_ns") and "ratio" = ours / theirs.
template <typename Ours, typename Theirs>
void SideBySide(benchmark::State& state, Ours&& ours, Theirs&& theirs) {
  int64_t oursNs = 0, theirsNs = 0, calls = 0;
  for (auto _ : state) {
    int64_t t0 = threadCpuNs();
    ours();
    int64_t t1 = threadCpuNs();
    theirs();
    int64_t t2 = threadCpuNs();
    oursNs += t1 - t0;
    theirsNs += t2 - t1;
    ++calls;
  }
  if (calls == 0 || theirsNs == 0) return;
  state.counters["ours_ns"] = static_cast<double>(oursNs) / static_cast<double>(calls);
  state.counters["theirs_ns"] = static_cast<double>(theirsNs) / static_cast<double>(calls);
  state.counters["ratio"] = static_cast<double>(oursNs) / static_cast<double>(theirsNs);
}

}  // namespace bench
