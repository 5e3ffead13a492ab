#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "server/desk/desk_options.h"
#include "server/index/ticket_index.h"
#include "server/ingest_settings.h"
#include "server/object_store/s3_settings.h"
#include "server/token_set.h"

// The server's command line. Tokens are never taken from it (a command line is visible to every
// local user in ps): they come from a file (--token-file) or the environment.
namespace IngestOptions {

inline constexpr const char* tokenVariable = "QUORVEL_INGEST_TOKEN";

struct CommandLine {
  enum class Action { serve, show, list, extract, reindex, user, help, version, usageError };
  Action action = Action::serve;
  IngestSettings settings;
  std::optional<std::string> tokenFile;
  std::optional<int> keepDays;                              // serve: remove tickets older than this
  std::string ticket;                                       // show, extract: as typed
  std::string destination;                                  // extract
  std::chrono::seconds since = std::chrono::hours(24 * 7);  // list
  TicketQuery filters;                     // list: --macos, --plugin-version, --verdict, --search
  bool json = false;                       // show: the whole record too
  std::vector<std::string> userArguments;  // user: the words after it
  DeskOptions desk;                        // serve
  // serve, list, reindex: the index and crash groups in this PostgreSQL database rather than
  // in the data folder's SQLite file ("postgresql://…"); the records stay in the folder.
  std::string database;
  std::vector<std::pair<std::string, std::string>> webhookOptions;  // serve: see WebhookOptions
  // --store s3://... and --s3-endpoint: the archives are kept there (its keys are filled in by
  // S3Options::resolveCredentials, from the environment or --s3-credentials).
  std::optional<S3Settings> s3;
  std::string s3Endpoint;
  std::optional<std::string> s3CredentialsFile;
  std::string error;  // one line, for usageError
};

// Applies one of the object store's options (--store, --s3-endpoint, --s3-credentials) with its
// value; an error line, or empty. Every subcommand that reaches the store reads them here, so that
// they mean the same to each.
std::string applyStoreOption(CommandLine& line, const std::string& name, const std::string& value);

// Parses the arguments after the program name. Never fails: a bad command line is a usageError.
CommandLine parse(const std::vector<std::string>& args);

// The tokens from the file (one per line, see TokenSet::parse) or else the environment's value;
// none when neither is given. Fails when both are given, or no token is there. The warnings
// also say when every local user may read the file.
Result<TokenSet::FileTokens> resolveTokens(const std::optional<std::string>& tokenFile,
                                           const std::optional<std::string>& environmentValue);

// Where the archives are kept: the S3 store the command line names, with its keys from
// --s3-credentials or the environment, else the data folder. None, and one line on `error`,
// when the store's keys cannot be had.
std::unique_ptr<ArchiveStorage> openArchives(const CommandLine& line, std::string& error);

std::string usage();

}  // namespace IngestOptions
