#include "server/symbols/symbols_command.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/terminal_text.h"
#include "server/ages.h"
#include "server/index/crash_group_records.h"
#include "server/ingest_options.h"
#include "server/postgres/index_stores.h"
#include "server/postgres/postgres_connection.h"
#include "server/postgres/record_stores.h"
#include "server/symbols/symbol_storage.h"
#include "server/symbols/ticket_symbolication.h"
#include "server/ticket_id.h"
#include "server/ticket_record.h"

namespace SymbolsCommand {
namespace {

using nlohmann::json;

constexpr std::size_t kGroupsShown = 500;
constexpr std::size_t kReportsShown = 200;

struct Line {
  std::string command{};  // "symbols add", "symbols list", "crashes"
  std::vector<std::string> words{};
  std::string dataFolder{};
  // symbols: kept in this S3 store (--store, --s3-endpoint, --s3-credentials) as the servers
  // that share it keep their archives, rather than in the folder.
  IngestOptions::CommandLine store{};
  std::string database{};  // the crash groups in PostgreSQL rather than the folder's index
  std::chrono::seconds since = std::chrono::hours(24 * 30);
  std::string error{};
};

bool isStoreOption(const std::string& word) {
  return word == "--store" || word == "--s3-endpoint" || word == "--s3-credentials";
}

Line parse(const std::vector<std::string>& args) {
  Line line;
  std::size_t at = 1;
  if (args[0] == "symbols") {
    if (args.size() < 2 || (args[1] != "add" && args[1] != "list")) {
      return {.error = "symbols needs add or list"};
    }
    line.command = "symbols " + args[1];
    at = 2;
  } else {
    line.command = args[0];
  }
  for (; at < args.size(); ++at) {
    const std::string& word = args[at];
    if (word == "--data-dir" || word == "--since" || word == "--database" || isStoreOption(word)) {
      if (at + 1 == args.size()) return {.error = word + " needs a value"};
      const std::string& value = args[++at];
      if (isStoreOption(word)) {
        // `crashes` needs no store, but takes the servers' settings like every subcommand, so
        // that one set of options serves a script's every command; a bad one is still refused.
        if (std::string error = IngestOptions::applyStoreOption(line.store, word, value);
            !error.empty()) {
          return {.error = error};
        }
      } else if (word == "--data-dir") {
        line.dataFolder = value;
      } else if (word == "--database") {
        if (!Postgres::isConnectionUrl(value)) {
          return {.error = "bad --database (a postgresql:// URL): " + Postgres::redacted(value)};
        }
        line.database = value;
      } else if (auto age = Ages::parse(value); age && line.command == "crashes") {
        line.since = *age;
      } else {
        return {.error = "bad --since " + value + " (use 30d, 36h or 90m; crashes only)"};
      }
    } else if (word.starts_with("--")) {
      return {.error = "unknown option " + word};
    } else {
      line.words.push_back(word);
    }
  }
  if (line.dataFolder.empty()) return {.error = "--data-dir is required"};
  if (line.store.s3.has_value() != !line.store.s3Endpoint.empty()) {
    return {.error = "--store and --s3-endpoint go together"};
  }
  line.store.settings.dataFolder = line.dataFolder;
  if (line.store.s3) line.store.s3->endpoint = line.store.s3Endpoint;
  if (line.command == "symbols add" && line.words.empty()) {
    return {.error = "symbols add needs a .dSYM or Mach-O file"};
  }
  if ((line.command == "symbols list" && !line.words.empty()) ||
      (line.command == "crashes" && line.words.size() > 1)) {
    return {.error = "unexpected " + line.words.back()};
  }
  return line;
}

std::string day(std::int64_t seconds) {
  return TicketRecord::utcText(static_cast<std::time_t>(seconds)).substr(0, 10);
}

std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) text += (text.empty() ? "" : ", ") + value;
  return TerminalText::escaped(text.empty() ? "-" : text);
}

std::unique_ptr<CrashGroups> openGroups(const Line& line, std::ostream& error) {
  const std::string& folder = line.dataFolder;
  try {
    auto groups = IndexStores::openCrashGroups(folder, line.database);
    // An index made before groups were kept, or rebuilt by an older server, has none yet.
    if (groups->reportCount() == 0) {
      CrashGroupRecords::refill(*groups, *RecordStores::open(folder, line.database));
    }
    return groups;
  } catch (const std::exception& failure) {
    error << "quorvel-ingest-server: crash groups not available: "
          << TerminalText::escaped(failure.what()) << "\n";
    return nullptr;
  }
}

void printEntry(const char* what, const SymbolStore::Entry& entry, std::ostream& out) {
  out << what << " " << entry.uuid << "  " << entry.architecture << "  "
      << (entry.version.empty() ? "-" : TerminalText::escaped(entry.version)) << "\n";
}

// Where the symbols go: the store of --store (whose archives they symbolicate), or the folder.
struct Place {
  std::unique_ptr<ArchiveStorage> objects;
  std::unique_ptr<SymbolStorage> symbols;
};

std::optional<Place> open(const Line& line, std::ostream& error) {
  Place place;
  if (line.store.s3) {
    std::string failed;
    place.objects = IngestOptions::openArchives(line.store, failed);
    if (!place.objects) {
      error << "quorvel-ingest-server: " << TerminalText::escaped(failed) << "\n";
      return std::nullopt;
    }
  }
  place.symbols = openSymbols(line.dataFolder, place.objects.get());
  return place;
}

int add(const Line& line, std::ostream& out, std::ostream& error) {
  const std::optional<Place> place = open(line, error);
  if (!place) return 1;
  int status = 0;
  for (const std::string& path : line.words) {
    const SymbolStore::Added added = place->symbols->add(path);
    for (const auto& entry : added.stored) printEntry("added", entry, out);
    for (const auto& entry : added.already) printEntry("already stored", entry, out);
    if (added.storeFailed) {
      // Nothing further can be stored or symbolicated: one line says why, and nothing changes.
      error << "quorvel-ingest-server: cannot store the symbols of " << TerminalText::escaped(path)
            << ": " << TerminalText::escaped(added.refusal) << "\n";
      return 1;
    }
    if (!added.refusal.empty()) {
      error << "quorvel-ingest-server: refused " << TerminalText::escaped(added.refusal) << "\n";
      status = 1;
    }
  }
  const std::unique_ptr<CrashGroups> groups = openGroups(line, error);
  std::size_t tickets = 0;
  std::size_t reports = 0;
  // Each ticket's result is written whole before the next is begun: a run cut short leaves
  // the rest pending, and the next `symbols add` takes them up.
  SymbolizerProcess::Session session;
  ArchiveStorage* objects = place->objects.get();
  // The tickets' records and results where the servers keep them: the database when it is given.
  const std::shared_ptr<RecordStorage> records = RecordStores::open(line.dataFolder, line.database);
  for (const std::string& ticket :
       TicketSymbolication::pending(line.dataFolder, objects, records.get())) {
    const auto outcome = TicketSymbolication::run(line.dataFolder, ticket, groups.get(), &session,
                                                  objects, records.get());
    if (!outcome.error.empty()) {
      error << "quorvel-ingest-server: " << TerminalText::escaped(outcome.error) << "\n";
      status = 1;
      continue;
    }
    ++tickets;
    reports += outcome.symbolicated;
  }
  out << "symbolicated " << reports << " crash reports in " << tickets << " stored tickets\n";
  return status;
}

int list(const Line& line, std::ostream& out, std::ostream& error) {
  const std::optional<Place> place = open(line, error);
  if (!place) return 1;
  const SymbolStorage::Listed listed = place->symbols->list();
  if (!listed.failure.empty()) {
    error << "quorvel-ingest-server: cannot list the symbols: "
          << TerminalText::escaped(listed.failure) << "\n";
    return 1;
  }
  out << "UUID                                  ARCH     VERSION   ADDED\n";
  for (const SymbolStore::Entry& entry : listed.entries) {
    std::string arch = entry.architecture;
    std::string version = entry.version.empty() ? "-" : TerminalText::escaped(entry.version);
    arch.resize(std::max<std::size_t>(arch.size(), 8), ' ');
    version.resize(std::max<std::size_t>(version.size(), 9), ' ');
    out << entry.uuid << "  " << arch << " " << version << " " << entry.added << "\n";
  }
  return 0;
}

void printGroup(const CrashGroup& group, std::ostream& out) {
  out << group.id << "  " << group.tickets << (group.tickets == 1 ? " ticket" : " tickets") << ", "
      << group.reports << (group.reports == 1 ? " report" : " reports") << "  "
      << day(group.firstSeen) << " to " << day(group.lastSeen) << "\n  "
      << TerminalText::escaped(group.title) << "\n  plug-in " << joined(group.pluginVersions)
      << "\n  macOS " << joined(group.macOSVersions) << "\n  hosts " << joined(group.hosts) << "\n";
}

int crashes(const Line& line, std::ostream& out, std::ostream& error) {
  const std::unique_ptr<CrashGroups> groups = openGroups(line, error);
  if (!groups) return 1;
  if (!line.words.empty()) {
    const auto group = groups->group(line.words[0]);
    if (!group) {
      error << "quorvel-ingest-server: no crash group " << TerminalText::escaped(line.words[0])
            << "\n";
      return 1;
    }
    printGroup(*group, out);
    for (const GroupedReport& report : groups->reports(group->id, kReportsShown)) {
      out << "  " << report.ticket << "  " << day(report.received) << "  "
          << TerminalText::escaped(report.report) << "  "
          << TerminalText::escaped(report.pluginVersion) << "  "
          << TerminalText::escaped(report.host) << "\n";
    }
    return 0;
  }
  const auto now = std::chrono::system_clock::now();
  const auto from =
      std::chrono::duration_cast<std::chrono::seconds>((now - line.since).time_since_epoch());
  const CrashGroupPage page =
      groups->list({.receivedFrom = from.count(), .pageSize = kGroupsShown});
  out << page.total << (page.total == 1 ? " crash group" : " crash groups")
      << " in tickets of the last " << Ages::words(line.since) << "\n";
  for (const CrashGroup& group : page.groups) printGroup(group, out);
  return 0;
}

void printFrame(const CrashGroupRecords::ResultFrame& frame, std::ostream& out) {
  const std::string image = TerminalText::escaped(frame.image);
  const std::string index = std::to_string(frame.index);
  if (frame.positions.empty()) {
    out << "    " << index << "  " << image << " + " << frame.offset << "\n";
    return;
  }
  for (std::size_t i = 0; i < frame.positions.size(); ++i) {
    const CrashGroupRecords::FramePosition& position = frame.positions[i];
    out << "    " << index << "  " << image << "  " << TerminalText::escaped(position.function)
        << " (" << TerminalText::escaped(position.file) << ":" << position.line << ")"
        << (i + 1 < frame.positions.size() ? " [inlined]" : "") << "\n";
  }
}

void printReport(const CrashGroupRecords::ResultReport& report, std::ostream& out) {
  out << "  " << TerminalText::escaped(report.name) << ": " << TerminalText::escaped(report.status);
  if (!report.group.empty()) {
    out << ", group " << TerminalText::escaped(report.group) << " ("
        << TerminalText::escaped(report.title) << ")";
  }
  if (!report.missingUuids.empty()) {
    out << " " << TerminalText::escaped(json(report.missingUuids).dump());
  }
  out << "\n";
  for (const CrashGroupRecords::ResultThread& thread : report.threads) {
    out << "   thread " << thread.number << (thread.crashed ? " (crashed)" : "") << "\n";
    for (const CrashGroupRecords::ResultFrame& frame : thread.frames) printFrame(frame, out);
  }
}

}  // namespace

bool handles(std::string_view word) {
  return word == "symbols" || word == "crashes";
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& error) {
  for (const std::string& word : args) {
    if (word == "--help" || word == "-h") {
      out << usage();
      return 0;
    }
  }
  const Line line = parse(args);
  if (!line.error.empty()) {
    error << "quorvel-ingest-server: " << line.error << "\n" << usage();
    return 64;
  }
  if (line.command == "symbols add") return add(line, out, error);
  if (line.command == "symbols list") return list(line, out, error);
  return crashes(line, out, error);
}

void printTicket(RecordStorage& records, const std::string& typed, std::ostream& out) {
  const auto ticket = TicketId::normalize(typed);
  if (!ticket) return;
  const std::optional<json> stored = CrashGroupRecords::read(records, *ticket);
  if (!stored) {
    out << "\nCrash reports: not symbolicated yet\n";
    return;
  }
  const CrashGroupRecords::Result result = CrashGroupRecords::reports(*stored);
  out << "\nCrash reports (symbolicated " << TerminalText::escaped(result.symbolicated) << "):\n";
  if (result.reports.empty()) out << "  none\n";
  for (const CrashGroupRecords::ResultReport& report : result.reports) printReport(report, out);
}

std::string usage() {
  return R"(       quorvel-ingest-server symbols add PATH... --data-dir DIR [store]
       quorvel-ingest-server symbols list --data-dir DIR [store]
         store: --store s3://BUCKET/PREFIX --s3-endpoint URL [--s3-credentials FILE]
       quorvel-ingest-server crashes [GROUP] [--since AGE] --data-dir DIR
)";
}

}  // namespace SymbolsCommand
