#pragma once

#include <cstdio>
#include <string>

#include "run/run_state.h"

// Shows the run's progress on standard error: a bar redrawn in place on a terminal, one line
// per status change otherwise (a log file or a support engineer's pipe).
class ProgressPrinter {
 public:
  ProgressPrinter(std::FILE* stream, bool terminal) : stream_(stream), terminal_(terminal) {}

  void show(const RunState& state);
  // Ends the redrawn line so that what follows starts on a line of its own.
  void finish();

 private:
  std::FILE* stream_;
  bool terminal_;
  std::string lastStatus_;
  int lastPercent_ = -1;
};

// "[ 45%] Running auval..." — the percentage rounded to a whole number.
std::string progressLine(const RunState& state);
