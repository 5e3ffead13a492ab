#include "server/migrate/migrate_options.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "server/postgres/postgres_connection.h"

namespace MigrateOptions {
namespace {

constexpr std::array<std::string_view, 5> kOptions = {"--data-dir", "--to-database", "--to-store",
                                                      "--s3-endpoint", "--s3-credentials"};

Line refused(std::string error) {
  return {.error = std::move(error)};
}

std::string apply(Line& line, const std::string& name, const std::string& value) {
  if (name == "--data-dir") {
    line.dataFolder = value;
  } else if (name == "--to-database") {
    if (!Postgres::isConnectionUrl(value)) {
      return "bad --to-database (a postgresql:// URL): " + Postgres::redacted(value);
    }
    line.database = value;
  } else {
    // The target store's options read as every subcommand reads them, --to-store as --store.
    return IngestOptions::applyStoreOption(line.store, name == "--to-store" ? "--store" : name,
                                           value);
  }
  return {};
}

std::string checked(const Line& line) {
  if (line.dataFolder.empty()) return "migrate needs --data-dir";
  if (line.database.empty()) return "migrate needs --to-database";
  if (line.store.s3.has_value() != !line.store.s3Endpoint.empty()) {
    return "--to-store and --s3-endpoint go together";
  }
  if (line.store.s3CredentialsFile && !line.store.s3) return "--s3-credentials needs --to-store";
  return {};
}

}  // namespace

Line parse(const std::vector<std::string>& args) {
  Line line;
  // Each pass takes an option and its value.
  for (std::size_t at = 0; at < args.size(); at += 2) {
    const std::string& name = args[at];
    if (name == "--help" || name == "-h") return {.help = true};
    if (std::find(kOptions.begin(), kOptions.end(), name) == kOptions.end()) {
      return refused("migrate: unknown option " + name);
    }
    if (at + 1 == args.size()) return refused(name + " needs a value");
    if (std::string error = apply(line, name, args[at + 1]); !error.empty()) {
      return refused(std::move(error));
    }
  }
  if (std::string error = checked(line); !error.empty()) return refused(std::move(error));
  line.store.settings.dataFolder = line.dataFolder;
  if (line.store.s3) line.store.s3->endpoint = line.store.s3Endpoint;
  return line;
}

std::string usage() {
  return R"(Usage: quorvel-ingest-server migrate --data-dir DIR --to-database URL
           [--to-store s3://BUCKET/PREFIX --s3-endpoint URL [--s3-credentials FILE]]

Moves a single machine's data folder into the stores that servers behind a load balancer share
(docs/scale-out.md, "How to move a data folder"): each ticket's archive into the object store,
put and read back, its SHA-256 compared with its record's; then its record, its symbolication
result, its index row and crash groups into the PostgreSQL database; then the symbols
(DIR/symbols) into the store's symbols; then the staff accounts, hand-offs and audit log, and the
webhook deliveries still pending. Without --to-store the archives and symbols stay in DIR.

DIR is locked for the run: stop its server first. The targets may be in use by other servers.
Nothing is removed from DIR: delete it yourself once the servers show its tickets.
Started again after it was stopped or killed, a run finishes the job: what is there and checked
counts as already there and is not sent again.

  --data-dir DIR            the folder to move, as its server used it
  --to-database URL         postgresql://USER@HOST[:PORT]/NAME (password by PGPASSFILE or
                            ~/.pgpass); migrated to the server's schema when new
  --to-store s3://BUCKET/PREFIX
                            the object store of the servers' --store
  --s3-endpoint URL         its http(s):// address
  --s3-credentials FILE     its keys as AWS_ACCESS_KEY_ID=, AWS_SECRET_ACCESS_KEY= and
                            AWS_REGION= lines, instead of those environment variables

Prints one line per ticket and UUID ("ticket QD-… moved", "… already there", "… refused: why")
and at the end "migrated: N moved, N already there, N refused".
Exit status: 0 everything is there; 1 something was refused (named above, left in DIR) or a
target failed (the run stopped: start it again); 64 bad command line.
)";
}

}  // namespace MigrateOptions
