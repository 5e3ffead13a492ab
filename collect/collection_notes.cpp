#include "collect/collection_notes.h"

#include "collect/file_access.h"
#include "collect/text.h"

namespace CollectionNotes {
namespace {

using Clock = std::chrono::steady_clock;

void noteRawLog(std::vector<CollectionNote>& notes, const std::string& path) {
  const Result<std::string> bytes = FileAccess::readBytes(path);
  if (!bytes) {
    notes.push_back(unreadable(path, bytes.error()));
  } else if (!Text::isValidUtf8(bytes.value())) {
    notes.push_back(
        {.subject = path, .outcome = NoteOutcome::notUtf8, .detail = "left empty in the bundle"});
  }
}

}  // namespace

std::optional<std::string> run(std::vector<CollectionNote>& notes, const std::string& commandLine,
                               std::chrono::milliseconds timeLimit) {
  const Clock::time_point start = Clock::now();
  std::optional<std::string> output = DiagnosticsCollector::run(commandLine, timeLimit);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  CollectionNote note{.subject = commandLine, .elapsed = elapsed};
  if (elapsed >= timeLimit) {
    note.outcome = NoteOutcome::timedOut;
    note.detail = "stopped after " + std::to_string(timeLimit.count()) +
                  " ms; the output up to then was kept";
  } else {
    note.outcome = output ? NoteOutcome::ran : NoteOutcome::noOutput;
    if (output && output->empty()) note.detail = "no output";
  }
  notes.push_back(std::move(note));
  return output;
}

CollectionNote unreadable(const std::string& path, std::error_code error) {
  return {.subject = path, .outcome = NoteOutcome::unreadable, .detail = error.message()};
}

void noteEmptyRawLogs(CollectedData& data, const std::string& folder) {
  for (const auto* logs : {&data.rawLunaLogs, &data.rawUAPWLogs}) {
    for (const RawLog& log : *logs) {
      if (log.content.empty()) noteRawLog(data.collectionNotes, folder + "/" + log.name);
    }
  }
}

std::string_view outcomeText(NoteOutcome outcome) {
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
  return note.outcome != NoteOutcome::ran && note.outcome != NoteOutcome::noOutput &&
         note.outcome != NoteOutcome::notFound;
}

}  // namespace CollectionNotes
