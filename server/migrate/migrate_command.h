#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// `quorvel-ingest-server migrate`: a data folder moved into PostgreSQL and the object store (see
// MigrateOptions::usage). Progress and the summary go to `out`, one line each, flushed as they
// are written so that a watcher sees how far a run got; a failure that stops the run is said on
// `error` too.
namespace MigrateCommand {

bool handles(std::string_view word);

// `args` from "migrate" on; the exit status: 0 all there, 1 refused or stopped, 64 usage.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& error);

}  // namespace MigrateCommand
