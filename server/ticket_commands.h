#pragma once

#include <memory>
#include <ostream>

#include "server/ingest_options.h"

// The subcommands that look tickets up or rebuild their index, beside a running server or
// without one. Each prints to `out`, says why it failed in one line on `error`, and returns the
// exit status (0, or 1).
namespace TicketCommands {

int list(const IngestOptions::CommandLine& line, std::ostream& out, std::ostream& error);
// The records where --database keeps them, else the folder's. Nothing, said on `error`, when
// the database cannot be reached.
std::shared_ptr<RecordStorage> openRecords(const IngestOptions::CommandLine& line,
                                           std::ostream& error);
int show(const IngestOptions::CommandLine& line, RecordStorage& records, std::ostream& out,
         std::ostream& error);
int extract(const IngestOptions::CommandLine& line, std::ostream& error);
// Refused while a server holds the data folder: the rebuild renames a new file over the one
// the server has open.
int reindex(const IngestOptions::CommandLine& line, std::ostream& out, std::ostream& error);

}  // namespace TicketCommands
