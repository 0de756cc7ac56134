// Progress: one self-overwriting line "eval 12/340 objects, 85.1 evaluations/s"
// on a terminal; silent otherwise. Used by `eval` and `test`.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace runner {

class Progress {
 public:
  // Draws on `out` only when it is a terminal and `enabled`.
  Progress(std::FILE* out, bool enabled, std::string what, size_t total);
  ~Progress();

  // One more item done; redraws at most every 100 ms.
  void Step();
  // Clears the line.
  void Finish();

  // The line for `done` of `total` after `seconds`.
  static std::string Line(const std::string& what, size_t done, size_t total, double seconds);

 private:
  std::FILE* out_;
  bool active_;
  std::string what_;
  size_t total_;
  size_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace runner
