#include "server/migrate/migration_step.h"

void MigrationCounts::add(MigrationStep::Outcome outcome) {
  switch (outcome) {
    case MigrationStep::Outcome::moved:
      ++moved;
      break;
    case MigrationStep::Outcome::already:
      ++already;
      break;
    case MigrationStep::Outcome::refused:
      ++refused;
      break;
    case MigrationStep::Outcome::failed:
      break;
  }
}

const char* outcomeText(MigrationStep::Outcome outcome) {
  switch (outcome) {
    case MigrationStep::Outcome::moved:
      return "moved";
    case MigrationStep::Outcome::already:
      return "already there";
    case MigrationStep::Outcome::refused:
      return "refused";
    case MigrationStep::Outcome::failed:
      return "failed";
  }
  return "failed";
}
