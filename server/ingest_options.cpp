#include "server/ingest_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "base/file_access.h"
#include "server/ages.h"
#include "server/object_store/s3_storage.h"
#include "server/postgres/postgres_connection.h"
#include "server/token_set.h"

namespace IngestOptions {
namespace {

using Action = CommandLine::Action;

constexpr std::array kValueOptions = {
    "--address",
    "--port",
    "--cert",
    "--key",
    "--data-dir",
    "--database",
    "--token-file",
    "--max-request-bytes",
    "--keep-days",
    "--since",
    "--max-connections-per-address",
    "--macos",
    "--plugin-version",
    "--verdict",
    "--search",
    "--webhook",
    "--webhook-secret-file",
    "--webhook-format",
    "--desk-url",
    "--store",
    "--s3-endpoint",
    "--s3-credentials",
};

template <class Number>
bool parseNumber(const std::string& text, Number& out) {
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, out);
  return error == std::errc() && last == end;
}

// --keep-days counts back from now as --since does, within the same century.
constexpr int kMaxAgeDays = static_cast<int>(Ages::kMost / std::chrono::hours(24));

// The index's filters for `list`; an error line, or empty (also for an option that is none).
std::string applyFilter(TicketQuery& query, const std::string& name, const std::string& value) {
  if (name == "--macos") query.macOSVersion = value;
  if (name == "--plugin-version") query.pluginVersion = value;
  if (name == "--search") query.text = value;
  if (name == "--verdict") {
    const auto verdict = verdictNamed(value);
    if (!verdict) {
      return "bad --verdict " + value +
             " (quorvel-crashed, other-crash, no-crash, validation-failed or any)";
    }
    query.verdict = *verdict;
  }
  return {};
}

// Applies one option with its value; returns an error line, or empty.
std::string apply(CommandLine& line, const std::string& name, const std::string& value) {
  IngestSettings& s = line.settings;
  if (name == "--address") {
    s.address = value;
  } else if (name == "--port") {
    if (!parseNumber(value, s.port) || s.port < 0 || s.port > 65535) return "bad --port " + value;
  } else if (name == "--cert") {
    s.certificateFile = value;
  } else if (name == "--key") {
    s.keyFile = value;
  } else if (name == "--data-dir") {
    s.dataFolder = value;
  } else if (name == "--database") {
    if (!Postgres::isConnectionUrl(value)) {
      return "bad --database (a postgresql:// URL): " + Postgres::redacted(value);
    }
    line.database = value;
  } else if (name == "--token-file") {
    line.tokenFile = value;
  } else if (name == "--max-request-bytes") {
    if (!parseNumber(value, s.maxRequestBytes) || s.maxRequestBytes == 0) {
      return "bad --max-request-bytes " + value;
    }
  } else if (name == "--keep-days") {
    int days = 0;
    if (!parseNumber(value, days) || days < 1 || days > kMaxAgeDays) {
      return "bad --keep-days " + value + " (1 to " + std::to_string(kMaxAgeDays) + ")";
    }
    line.keepDays = days;
  } else if (name == "--max-connections-per-address") {
    if (!parseNumber(value, s.limits.perAddress) || s.limits.perAddress == 0) {
      return "bad --max-connections-per-address " + value;
    }
  } else if (name == "--store" || name == "--s3-endpoint" || name == "--s3-credentials") {
    return applyStoreOption(line, name, value);
  } else if (name.starts_with("--webhook") || name == "--desk-url") {
    line.webhookOptions.emplace_back(name, value);  // checked by server/webhook's own parser
  } else if (std::string error = applyFilter(line.filters, name, value); !error.empty()) {
    return error;
  } else if (name == "--since") {
    const std::optional<std::chrono::seconds> age = Ages::parse(value);
    if (!age) {
      return "bad --since " + value + " (use 7d, 36h or 90m; at most " +
             std::to_string(kMaxAgeDays) + "d)";
    }
    line.since = *age;
  }
  return {};
}

// Every local user can read the file, and with it send archives as any client would.
std::optional<std::string> exposure(const FileAccess::RegularFile& file) {
  struct stat info {};
  if (::fstat(file.descriptor(), &info) != 0 || (info.st_mode & S_IROTH) == 0) return {};
  std::array<char, 8> mode{};
  std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return "token file: readable by every local user (mode " + std::string(mode.data()) +
         "); make it 0640 with the service's group, or 0600";
}

Result<TokenSet::FileTokens> readTokenFile(const std::string& path) {
  const Result<FileAccess::RegularFile> file = FileAccess::RegularFile::open(path);
  if (!file) return file.error();
  const Result<std::string> bytes = file.value().readBytes();
  if (!bytes) return bytes.error();
  TokenSet::FileTokens parsed = TokenSet::parse(bytes.value());
  if (std::optional<std::string> exposed = exposure(file.value())) {
    parsed.warnings.insert(parsed.warnings.begin(), std::move(*exposed));
  }
  return parsed;
}

CommandLine only(Action action) {
  CommandLine line;
  line.action = action;
  return line;
}

CommandLine usageError(std::string error) {
  CommandLine line = only(Action::usageError);
  line.error = std::move(error);
  return line;
}

// The subcommand and how many words follow it before the options.
std::pair<Action, std::size_t> subcommand(const std::vector<std::string>& args) {
  if (args.empty()) return {Action::serve, 0};
  if (args[0] == "show") return {Action::show, 1};
  if (args[0] == "list") return {Action::list, 0};
  if (args[0] == "extract") return {Action::extract, 2};
  if (args[0] == "reindex") return {Action::reindex, 0};
  return {Action::serve, 0};
}

std::string checkRequired(const CommandLine& line) {
  const IngestSettings& s = line.settings;
  // The index in PostgreSQL answers a list without the folder; with the archives in a store
  // too, the ticket subcommands need no folder either. Everything else reads it.
  const bool shared = !line.database.empty();
  const bool folderless =
      line.action == Action::list ||
      (line.s3.has_value() && (line.action == Action::show || line.action == Action::extract ||
                               line.action == Action::reindex));
  if (s.dataFolder.empty() && !(shared && folderless)) return "--data-dir is required";
  if (line.s3.has_value() != !line.s3Endpoint.empty()) {
    return "--store and --s3-endpoint go together";
  }
  if (line.action == Action::serve && (s.certificateFile.empty() || s.keyFile.empty())) {
    return "--cert, --key and --data-dir are required";
  }
  return {};
}

}  // namespace

std::string applyStoreOption(CommandLine& line, const std::string& name, const std::string& value) {
  if (name == "--store") return S3Options::parseLocation(value, line.s3.emplace());
  if (name == "--s3-credentials") {
    line.s3CredentialsFile = value;
    return {};
  }
  if (!value.starts_with("http://") && !value.starts_with("https://")) {
    return "--s3-endpoint must be an http:// or https:// URL";
  }
  line.s3Endpoint = value;
  while (line.s3Endpoint.ends_with('/')) line.s3Endpoint.pop_back();  // bounded by its length
  return {};
}

CommandLine parse(const std::vector<std::string>& args) {
  CommandLine line;
  // The staff accounts' subcommand parses its own words (server/staff/user_command.cpp).
  if (!args.empty() && args[0] == "user") {
    line.action = Action::user;
    line.userArguments.assign(args.begin() + 1, args.end());
    return line;
  }
  const auto [action, words] = subcommand(args);
  line.action = action;
  const std::size_t first = action == Action::serve ? 0 : 1 + words;
  for (std::size_t word = 1; word <= words; ++word) {
    if (args.size() <= word || args[word].starts_with("--")) {
      return usageError(args[0] + " needs " + (words == 1 ? "a ticket" : "a ticket and a folder"));
    }
  }
  if (words >= 1) line.ticket = args[1];
  if (words == 2) line.destination = args[2];
  // Each pass takes an option and its value.
  for (std::size_t i = first; i < args.size(); i += 2) {
    if (args[i] == "--help" || args[i] == "-h") return only(Action::help);
    if (args[i] == "--version") return only(Action::version);
    if (DeskCommandLine::isOption(args[i]) && i + 1 < args.size()) {
      if (std::string error = DeskCommandLine::apply(line.desk, args[i], args[i + 1]);
          !error.empty()) {
        return usageError(error);
      }
      continue;
    }
    if (args[i] == "--json" && action == Action::show) {
      line.json = true;
      --i;  // a flag: no value follows
      continue;
    }
    if (std::find(kValueOptions.begin(), kValueOptions.end(), args[i]) == kValueOptions.end()) {
      return usageError("unknown option " + args[i]);
    }
    if (i + 1 == args.size()) return usageError(args[i] + " needs a value");
    if (std::string error = apply(line, args[i], args[i + 1]); !error.empty()) {
      return usageError(error);
    }
  }
  if (std::string error = checkRequired(line); !error.empty()) return usageError(error);
  if (line.s3) {
    std::string endpoint = line.s3Endpoint;
    while (endpoint.ends_with('/')) endpoint.pop_back();  // bounded by the URL's length
    line.s3->endpoint = endpoint;
  }
  if (std::string error = DeskCommandLine::check(line.desk); !error.empty()) {
    return usageError(error);
  }
  return line;
}

Result<TokenSet::FileTokens> resolveTokens(const std::optional<std::string>& tokenFile,
                                           const std::optional<std::string>& environmentValue) {
  if (tokenFile && environmentValue) return std::make_error_code(std::errc::invalid_argument);
  if (!tokenFile && !environmentValue) return TokenSet::FileTokens();
  TokenSet::FileTokens found;
  if (tokenFile) {
    Result<TokenSet::FileTokens> read = readTokenFile(*tokenFile);
    if (!read) return read.error();
    found = std::move(read).value();
  } else if (!environmentValue->empty()) {
    found.tokens.push_back(*environmentValue);
  }
  if (found.tokens.empty()) return std::make_error_code(std::errc::invalid_argument);
  return found;
}

std::unique_ptr<ArchiveStorage> openArchives(const CommandLine& line, std::string& error) {
  if (!line.s3) return folderStorage(line.settings.dataFolder);
  S3Settings settings = *line.s3;
  error = S3Options::resolveCredentials(
      line.s3CredentialsFile,
      [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
      },
      settings);
  if (!error.empty()) return nullptr;
  return s3Storage(std::move(settings));
}

std::string usage() {
  return R"(Usage: quorvel-ingest-server --cert FILE --key FILE --data-dir DIR [options]
       quorvel-ingest-server show TICKET [--json] --data-dir DIR
       quorvel-ingest-server list [--since AGE] [filters] --data-dir DIR | --database URL
       quorvel-ingest-server extract TICKET FOLDER --data-dir DIR
       quorvel-ingest-server user add NAME | disable NAME | list --data-dir DIR
       quorvel-ingest-server reindex --data-dir DIR [--database URL]
       quorvel-ingest-server migrate --data-dir DIR --to-database URL [--to-store ...]
       quorvel-ingest-server symbols add PATH... | symbols list --data-dir DIR
       quorvel-ingest-server crashes [GROUP] [--since AGE] --data-dir DIR [--database URL]

The reference support server: accepts POST /upload over HTTPS with one multipart part named
"file" holding a zip archive, stores it in DIR as TICKET.zip with a record TICKET.json, and
answers {"ticketId": "..."}. GET /health answers 200 for load balancers and monitors.

Options:
  --address ADDR            address to listen on (default 127.0.0.1)
  --port N                  port to listen on, 0 to pick a free one (default 8443);
                            the port in use is printed on standard output
  --cert FILE               PEM certificate (chain) of the server
  --key FILE                PEM private key of the server
  --data-dir DIR            folder that receives the archives (created when missing, 0700)
  --database URL            keep the tickets' records, the ticket index and the crash groups
                            in this PostgreSQL database (postgresql://USER@HOST[:PORT]/NAME)
                            instead of DIR, migrated at start; the archives (without --store)
                            and the symbols stay in DIR. Give the password by PGPASSFILE
                            or ~/.pgpass: a command line is visible to every local user
  --token-file FILE         require one of these ingest tokens (one per line) in
                            X-Quorvel-Ingest-Token; the log names each by a fingerprint
  --max-request-bytes N     largest request body accepted (default 536870912)
  --max-connections-per-address N
                            connections one client address may hold at once (default 32;
                            raise it behind a reverse proxy, where every client is the proxy)
  --store s3://BUCKET/PREFIX
                            keep the archives in this S3 bucket under PREFIX/ instead of
                            DIR (records and the index stay in DIR); see docs/object-store.md
  --s3-endpoint URL         the S3-compatible store's http(s):// address (path-style)
  --s3-credentials FILE     the store's keys as AWS_ACCESS_KEY_ID=, AWS_SECRET_ACCESS_KEY= and
                            AWS_REGION= lines, instead of those environment variables
  --keep-days N             remove tickets older than N days (1 to 36500), checked at start
                            and every hour (default: keep everything)
  --webhook URL             announce each new ticket to this https:// receiver (repeatable):
                            a JSON POST signed with HMAC-SHA256 in X-Quorvel-Signature
  --webhook-secret-file FILE
                            the webhook's HMAC key (at least 32 characters)
  --webhook-format json|slack
                            the body: the ticket's facts as JSON (default), or a Slack
                            incoming webhook's {"text": ...}
  --desk-url BASE           the support desk's https:// address, for the webhook's link
                            BASE/tickets/TICKET
  --version                 print the version
  -h, --help                print this help
)" + DeskCommandLine::usage() +
         R"(
Looking tickets up (a ticket may be typed in any case, I and L read as 1, O as 0):
  show TICKET [--json]      print the ticket's headline (versions, DAWs, validation, the
                            verdict of each crash report, the note) and its archive's
                            SUMMARY.md; with --json the whole record (facts.json) too
  list [--since AGE]        one line per ticket received in the last AGE (7d, 36h, 90m;
                            default 7d, at most 36500d), oldest first: ticket, time,
                            macOS, plug-in version, crash reports (Quorvel's), the note
    --macos VERSION         only macOS VERSION (14 matches 14.4.1, never 140)
    --plugin-version V      only the plug-in's AU or VST3 version V, exactly
    --verdict V             quorvel-crashed, other-crash, no-crash or validation-failed
    --search WORDS          only tickets whose note, errors or crash analysis hold every word
  extract TICKET FOLDER     unpack the ticket's archive into FOLDER, which it creates (an
                            existing folder is refused); never outside it, and within
                            bounds on the bytes and entries written
  reindex                   rebuild the ticket index (index.sqlite3 in DIR) from the records;
                            refused while a server holds DIR. With --database, bring the
                            database's index and crash groups in step with its records
  migrate                   move DIR's tickets, symbols, staff store and pending webhook
                            deliveries into --to-database and --to-store (see "migrate --help")

Staff accounts of the support desk (see "user --help"):
  user add NAME [--password-stdin]
                            add an account; the password is asked twice without echo, or
                            read from the first line of standard input
  user disable NAME         disable an account and end its sessions
  user list                 list the accounts

Crash reports (see docs/symbolication.md):
  symbols add PATH...       store the DWARF of .dSYM bundles or Mach-O files by UUID (every
                            architecture), then symbolicate the stored tickets waiting for it
  symbols list              the stored UUIDs with architecture, plug-in version and date
  crashes [GROUP]           crash groups of the last AGE (default 30d), most tickets first;
                            with a group's id, its reports

Text from an archive (facts, SUMMARY.md, entry names) is printed with control characters,
invalid UTF-8 and bidirectional marks shown as escapes such as \x1B or \u{202E}.

Environment:
  QUORVEL_INGEST_TOKEN      the ingest token, when no --token-file is given. A token is never
                            taken from the command line, where every local user sees it.
  AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_REGION
                            the S3 store's keys and region (default us-east-1), when no
                            --s3-credentials is given

SIGHUP reads the certificates, the keys and the token file again; uploads in progress go on.
SIGINT or SIGTERM stops the server after the requests in progress.

Exit status: 0 done, 1 cannot serve or ticket not found, 64 bad command line.
)";
}

}  // namespace IngestOptions
