#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// `quorvel-ingest-server user add NAME | user disable NAME | user list`, with --data-dir DIR or
// --database URL: the operator's way to manage the desk's staff accounts in the staff store the
// server uses with the same option.
namespace UserCommand {

// The arguments after "user". Exit status 0 done, 1 refused or failed, 64 bad command line.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string usage();

}  // namespace UserCommand
