#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "collect/command_runner.h"

namespace DiagnosticsCollector {

// The audio system log filter, in the streaming form: it is handed the log's lines one by one
// as the runner reads them and keeps the first kLinesKept that hold "error", "Error" or "fault"
// (a "fault" inside "default" or "Default" does not count), as they are. What it holds is
// bounded by construction: at most kLinesKept lines, at most keptBytes bytes of them.
class ErrorLineFilter {
 public:
  static constexpr std::size_t kLinesKept = 500;

  explicit ErrorLineFilter(std::size_t keptBytes = kKeptOutputCap) : keptBytes_(keptBytes) {}

  void take(std::string_view line);

  // The kept lines joined with "\n", exactly as the filter over the whole output trimmed at both
  // ends would give them; empty when no line matched. Kept lines past keptBytes are cut at a
  // character boundary and the text ends with the cut notice.
  std::string finish() &&;

  // The bytes held now: never more than keptBytes.
  std::size_t heldBytes() const { return kept_.size(); }

 private:
  void keep(std::string_view line);

  std::size_t keptBytes_;
  std::string kept_;
  std::size_t linesKept_ = 0;
  std::uint64_t cut_ = 0;
  // The whole output is trimmed before it is split: white space before the first text and after
  // the last is not part of any line.
  bool seenText_ = false;
  bool lastKeptEndsText_ = false;
};

}  // namespace DiagnosticsCollector
