#include "cli/progress_printer.h"

#include <cmath>

namespace {

constexpr int kBarWidth = 24;

int percentOf(double progress) {
  return static_cast<int>(std::lround(progress * 100.0));
}

std::string bar(int percent) {
  const int filled = percent * kBarWidth / 100;
  return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]";
}

}  // namespace

std::string progressLine(const RunState& state) {
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", percentOf(state.progress));
  return "[" + std::string(percent) + "] " + state.statusText;
}

void ProgressPrinter::show(const RunState& state) {
  const int percent = percentOf(state.progress);
  // The start of the run has no status line yet; the first stage announces itself at once.
  if (state.statusText.empty()) return;
  if (state.statusText == lastStatus_ && percent == lastPercent_) return;
  lastStatus_ = state.statusText;
  lastPercent_ = percent;
  if (terminal_) {
    // Carriage return and erase-line redraw the bar in place.
    std::fprintf(stream_, "\r%s %3d%% %s\x1b[K", bar(percent).c_str(), percent,
                 state.statusText.c_str());
  } else {
    std::fprintf(stream_, "%s\n", progressLine(state).c_str());
  }
  std::fflush(stream_);
}

void ProgressPrinter::finish() {
  if (terminal_ && lastPercent_ >= 0) std::fputc('\n', stream_);
  std::fflush(stream_);
}
