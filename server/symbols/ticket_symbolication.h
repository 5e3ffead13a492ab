#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "server/index/crash_groups.h"
#include "server/object_store/archive_storage.h"
#include "server/records/record_storage.h"
#include "server/symbols/symbolizer_process.h"

// A stored ticket's crash reports with the plug-in's frames made into functions, files and
// lines, kept in DATA/TICKET.symbols.json beside the record (the archive stays as received)
// and put into the crash groups.
namespace TicketSymbolication {

struct Outcome {
  std::size_t reports = 0;
  std::size_t symbolicated = 0;    // every plug-in frame had symbols
  std::size_t missingSymbols = 0;  // a plug-in image's UUID has none yet
  std::size_t grouped = 0;
  std::string error{};  // one line: the result was not written
};

// Reads the ticket's au-crashes.txt, symbolicates every report in one run of the symbolizer,
// writes the result atomically and puts its groups into `groups` (when given). Work is bounded
// by the bounds on the text read, the reports, threads and frames. A `session` kept from one
// ticket to the next saves starting the symbolizer for each; without one, a batch runs alone.
// `objectStore` holds the archives when they are not in the folder, and then the symbols too: a
// store that cannot say whether it has a UUID fails the run, writing nothing. `records` holds
// the record and the result when they are not in the folder (PostgreSQL).
Outcome run(const std::string& dataFolder, const std::string& ticket, CrashGroups* groups,
            SymbolizerProcess::Session* session = nullptr, ArchiveStorage* objectStore = nullptr,
            RecordStorage* records = nullptr);

// The tickets to symbolicate: those without a result, and those whose result waits for a UUID
// the symbols now have. Ordered by ticket, so a run cut short resumes where it was. With an
// object store the records name the tickets, since their archives are not there, and the
// symbols are the store's; a store that does not answer leaves waiting tickets waiting.
// `records` holds the records when they are not in the folder.
std::vector<std::string> pending(const std::string& dataFolder,
                                 ArchiveStorage* objectStore = nullptr,
                                 RecordStorage* records = nullptr);

}  // namespace TicketSymbolication
