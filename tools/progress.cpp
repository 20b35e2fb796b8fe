// SPDX-License-Identifier: BSD-3-Clause
#include "tools/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace mervox_tool {

namespace {

// Draws a single status line on standard error, redrawn in place. Update limits how often it
// draws, then fits a percentage, a bar and the speed to the terminal's width; with an unknown
// fraction only time and speed appear. Finish erases the line if one was drawn.
constexpr int kBar = 30;    // characters of the bar at most
constexpr int kMinBar = 5;  // narrower is no bar

double Secs(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Read each time: the terminal may be resized.
int Columns() {
  struct winsize ws {};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
}

}  // namespace

Progress::Progress(bool enabled) : enabled_(enabled), start_(Clock::now()), last_(start_) {}

void Progress::Update(double seconds, double fraction) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  const double elapsed = Secs(now - start_);
  // The half-second wait also keeps elapsed well above zero for the division below.
  if (elapsed < 0.5 || Secs(now - last_) < 0.1) return;
  last_ = now;
  shown_ = true;
  char tail[64];
  std::snprintf(tail, sizeof tail, "%.1f s, %.0fx realtime", seconds, seconds / elapsed);
  const int width = Columns() - 1;  // a character in the last column may wrap
  std::string line;
  if (fraction >= 0) {
    // Above 1, fill would exceed bar, and the negative bar - fill would become a huge string
    // length.
    if (fraction > 1) fraction = 1;
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3d%% ", static_cast<int>(fraction * 100));
    const int room = width - static_cast<int>(std::strlen(pct) + std::strlen(tail)) - 3;  // "[", "] "
    // With 40 columns, width is 39; less 5 for the percentage, 20 for a tail and 3, that leaves a
    // bar of 11.
    const int bar = room < kBar ? room : kBar;
    line = pct;
    if (bar >= kMinBar) {
      const int fill = static_cast<int>(fraction * bar);
      line += "[" + std::string(static_cast<size_t>(fill), '#') + std::string(static_cast<size_t>(bar - fill), '.') + "] ";
    }
  }
  line += tail;
  if (static_cast<int>(line.size()) > width) line.resize(width > 0 ? static_cast<size_t>(width) : 0);
  std::fputs(("\r" + line + "\033[K").c_str(), stderr);
  std::fflush(stderr);
}

void Progress::Finish() {
  if (shown_) std::fputs("\r\033[K", stderr);
  shown_ = false;
}

}  // namespace mervox_tool
