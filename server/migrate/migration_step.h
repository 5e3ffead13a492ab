#pragma once

#include <cstddef>
#include <string>

// What became of one thing a migration moves (a ticket, a UUID's symbols, a staff row).
struct MigrationStep {
  enum class Outcome {
    moved,    // written to the target now, and checked there
    already,  // the target held it as the source does: nothing written
    refused,  // the target holds something else under its name, or the source is damaged:
              // left for the operator, the run goes on
    failed,   // the target could not be reached or written: the run stops, to be started again
  };
  Outcome outcome = Outcome::moved;
  std::string reason{};  // one line for refused and failed
};

// What a run did, for its summary line.
struct MigrationCounts {
  std::size_t moved = 0;
  std::size_t already = 0;
  std::size_t refused = 0;

  void add(MigrationStep::Outcome outcome);
};

// "moved", "already there", "refused", "failed"
const char* outcomeText(MigrationStep::Outcome outcome);
