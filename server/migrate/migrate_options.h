#pragma once

#include <string>
#include <vector>

#include "server/ingest_options.h"

// The command line of `migrate`, which moves a data folder into the stores that servers share:
//   migrate --data-dir DIR --to-database URL
//           [--to-store s3://BUCKET/PREFIX --s3-endpoint URL [--s3-credentials FILE]]
namespace MigrateOptions {

struct Line {
  std::string dataFolder{};
  std::string database{};
  // The target store as the server's own options carry one (--to-store read as --store), so
  // that its keys are found the way every other subcommand finds them; no s3 without --to-store.
  IngestOptions::CommandLine store{};
  bool help = false;
  std::string error{};  // one line: a bad command line
};

// The words after "migrate". Never fails: a bad command line has `error` set.
Line parse(const std::vector<std::string>& args);

std::string usage();

}  // namespace MigrateOptions
