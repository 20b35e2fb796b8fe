// SPDX-License-Identifier: BSD-3-Clause
// The progress line of the tools on standard error: drawn only for a
// terminal, only once a run has taken long enough to be worth watching, and
// fitted to the terminal's width so that it never wraps.
#pragma once

#include <chrono>

namespace mervox_tool {

class Progress {
 public:
  explicit Progress(bool enabled);

  // seconds: audio done so far; fraction: 0..1, or negative if unknown.
  void Update(double seconds, double fraction);
  // Clears the line again.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_, last_;
};

}  // namespace mervox_tool
