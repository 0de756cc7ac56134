/*
 * Counts finished items and redraws one status line in place, but only while active_ holds, which
 * needs a terminal; Finish erases the line and clears active_, so a second call from the
 * destructor does nothing.
 */
#include "tools/zvpolicy-host/runner/progress.h"

#include <unistd.h>

#include <cstdio>

namespace runner {

using Clock = std::chrono::steady_clock;

Progress::Progress(std::FILE* out, bool enabled, std::string what, size_t total)
    : out_(out),
      active_(enabled && out != nullptr && isatty(fileno(out)) == 1),
      what_(std::move(what)),
      total_(total),
      start_(Clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() { Finish(); }

std::string Progress::Line(const std::string& what, size_t done, size_t total, double seconds) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
  return what + " " + std::to_string(done) + "/" + std::to_string(total) + " objects, " + rate + " evaluations/s";
}

void Progress::Step() {
  ++done_;
  if (!active_) return;
  const Clock::time_point now = Clock::now();
  // lastDraw_ starts equal to start_, so the first 100 ms draw nothing. The last item skips the
  // throttle so that the final count shows.
  if (now - lastDraw_ < std::chrono::milliseconds(100) && done_ != total_) return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // Erasing the whole line first keeps a shorter text from leaving a tail.
  std::fprintf(out_, "\r\x1b[2K%s", Line(what_, done_, total_, seconds).c_str());
  std::fflush(out_);
}

void Progress::Finish() {
  if (!active_) return;
  std::fprintf(out_, "\r\x1b[2K");
  std::fflush(out_);
  active_ = false;
}

}  // namespace runner
