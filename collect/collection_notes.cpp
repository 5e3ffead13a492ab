/*
 * Records how commands and files fared and puts those outcomes into words. run executes a command,
 * has commandNote classify the result, appends the note to the caller's list and then returns the
 * output; a streamed command calls commandNote directly. The order of tests in commandNote decides
 * which outcome is reported when several apply.
 */
#include "collect/collection_notes.h"

#include "collect/command_runner.h"

namespace CollectionNotes {

// A time-out matters most: what was kept is partial.
CollectionNote commandNote(const std::string& commandLine,
                           const DiagnosticsCollector::CommandOutcome& outcome,
                           std::chrono::milliseconds timeLimit, bool streamed) {
  using DiagnosticsCollector::CommandStatus;
  CollectionNote note{.subject = commandLine, .elapsed = outcome.elapsed};
  if (outcome.timedOut) {
    note.outcome = NoteOutcome::timedOut;
    note.detail = "stopped after " + std::to_string(timeLimit.count()) +
                  " ms; the output up to then was kept";
  } else if (outcome.status == CommandStatus::shellNotStarted) {
    note.outcome = NoteOutcome::noOutput;
    note.detail = "the shell could not be started";
  } else if (outcome.status == CommandStatus::notUtf8) {
    // runKeepingOutput hands back no text for such output, so the bytes read are the bytes lost.
    note.outcome = NoteOutcome::notUtf8;
    note.detail = std::to_string(outcome.bytesRead) + " bytes dropped";
  } else if (outcome.bytesCut > 0) {
    note.outcome = NoteOutcome::cutAtCap;
    note.detail = std::to_string(outcome.bytesCut) + " bytes past the cap were left out";
  } else if (outcome.exitStatus == DiagnosticsCollector::kCommandNotFoundStatus &&
             outcome.bytesRead == 0) {
    // The exit status alone does not decide this: a command line that printed something before
    // ending with that status is noted as ran.
    note.outcome = NoteOutcome::notFound;
    note.detail = "no such command on this machine";
  } else {
    note.outcome = NoteOutcome::ran;
    // A streamed command leaves outcome.output empty even when it printed lines, hence the byte
    // count. Kept output has been trimmed, so blanks alone count as no output.
    if (streamed ? outcome.bytesRead == 0 : outcome.output.empty()) note.detail = "no output";
  }
  if (outcome.outputHeldOpen) {
    // Added to whatever detail is there, as in "no output; a process it started kept the output
    // open and was stopped".
    note.detail += note.detail.empty() ? "" : "; ";
    note.detail += "a process it started kept the output open and was stopped";
  }
  return note;
}

std::optional<std::string> run(std::vector<CollectionNote>& notes, const std::string& commandLine,
                               std::chrono::milliseconds timeLimit) {
  using DiagnosticsCollector::CommandStatus;
  DiagnosticsCollector::CommandOutcome outcome =
      DiagnosticsCollector::runKeepingOutput(commandLine, {.timeLimit = timeLimit});
  // The note is taken before the status check, so failed commands leave one too, and before the
  // output is moved out, because commandNote looks at it.
  notes.push_back(commandNote(commandLine, outcome, timeLimit));
  // What the plain runner yields for the same outcome.
  if (outcome.status != CommandStatus::ran) return std::nullopt;
  if (outcome.bytesCut > 0) outcome.output += DiagnosticsCollector::cutNotice(outcome.bytesCut);
  return std::move(outcome.output);
}

CollectionNote unreadable(const std::string& path, std::error_code error) {
  return {.subject = path, .outcome = NoteOutcome::unreadable, .detail = error.message()};
}

std::string_view outcomeText(NoteOutcome outcome) {
  // With no default case, compilers can warn when a new outcome lacks its words. The last case
  // leaves the switch so that the function ends in a return.
  switch (outcome) {
    case NoteOutcome::ran:
      return "ran";
    case NoteOutcome::noOutput:
      return "no output (not found, failed to start, or not UTF-8)";
    case NoteOutcome::notFound:
      return "not found";
    case NoteOutcome::notUtf8:
      return "not valid UTF-8";
    case NoteOutcome::timedOut:
      return "timed out at the bound";
    case NoteOutcome::cutAtCap:
      return "output cut at the cap";
    case NoteOutcome::unreadable:
      return "could not be read";
    case NoteOutcome::applied:
      break;
  }
  return "applied";
}

bool matters(const CollectionNote& note) {
  // Lists the outcomes to pass over, so a newly added one matters until it is named here.
  return note.outcome != NoteOutcome::ran && note.outcome != NoteOutcome::noOutput &&
         note.outcome != NoteOutcome::notFound;
}

}  // namespace CollectionNotes
