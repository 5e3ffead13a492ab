#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "server/records/record_storage.h"

// The subcommands of symbols and crash groups:
//   symbols add PATH... --data-dir DIR
//   symbols list --data-dir DIR
//   crashes [GROUP] [--since AGE] --data-dir DIR
namespace SymbolsCommand {

// True for the first word of one of these subcommands.
bool handles(std::string_view word);

// Runs the subcommand of `args` (from its first word on); returns the exit status: 0, 1 when
// an input was refused or the store failed, 64 for a bad command line.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& error);

// What `show` adds for a ticket: each crash report with its symbolicated frames and its group.
void printTicket(RecordStorage& records, const std::string& typed, std::ostream& out);

std::string usage();

}  // namespace SymbolsCommand
