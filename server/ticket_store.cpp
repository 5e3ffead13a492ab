#include "server/ticket_store.h"

#include <algorithm>
#include <filesystem>

#include "base/file_access.h"
#include "base/terminal_text.h"
#include "server/archive_extraction.h"
#include "server/index/bounded_text.h"
#include "server/index/crash_group_records.h"
#include "server/ticket_headline.h"
#include "server/ticket_id.h"
#include "server/ticket_record.h"

namespace TicketStore {
namespace {

namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;

SystemClock::time_point modified(const fs::path& path) {
  return FileAccess::modificationDate(path.string()).value_or(SystemClock::time_point());
}

// Every TICKET.zip in the folder, in no order.
std::vector<Ticket> all(const std::string& folder) {
  std::vector<Ticket> tickets;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("QD-") || !name.ends_with(".zip")) continue;
    tickets.push_back({name.substr(0, name.size() - 4), modified(entry.path())});
  }
  return tickets;
}

void tell(const ForgetTicket& forget, const std::string& ticket) {
  if (forget) forget(ticket);
}

// Records whose archive is gone: what a sweep stopped between the two files leaves, or an
// archive someone removed by hand (whose desk data is then still there). An upload in progress
// also has its record before its archive, but a fresh one.
void removeOrphanRecords(const std::string& folder, SystemClock::time_point cutoff,
                         const ForgetTicket& forget) {
  std::vector<fs::path> orphans;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("QD-") || !name.ends_with(".json")) continue;
    const std::string archive = folder + "/" + name.substr(0, name.size() - 5) + ".zip";
    if (modified(entry.path()) < cutoff && !FileAccess::exists(archive)) {
      orphans.push_back(entry.path());
    }
  }
  for (const fs::path& orphan : orphans) {
    const std::string name = orphan.filename().string();
    if (!CrashGroupRecords::isSymbolsFile(name)) tell(forget, name.substr(0, name.size() - 5));
    fs::remove(orphan, error);
  }
}

std::optional<std::string> resolve(const std::string& typed, std::ostream& error) {
  const auto ticket = TicketId::normalize(typed);
  if (!ticket) error << "quorvel-ingest-server: " << typed << " is not a ticket (check it again)\n";
  return ticket;
}

// The ticket's archive as a local file; none, said on `error`, when it cannot be had.
std::optional<LocalArchive> fetch(ArchiveStorage& archives, const std::string& ticket,
                                  std::ostream& error) {
  StoreFailure failure;
  auto archive = archives.localCopy(ticket + ".zip", scratchFolder(), failure);
  if (archive) return archive;
  if (failure.kind == StoreFailure::Kind::missing) {
    error << "quorvel-ingest-server: no ticket " << ticket << "\n";
  } else {
    error << "quorvel-ingest-server: cannot read " << ticket
          << "'s archive: " << TerminalText::escaped(failure.reason) << "\n";
  }
  return std::nullopt;
}

// A record is at most 4 MiB when the server writes it.
constexpr std::size_t kRecordLimit = 4 << 20;

// The ticket's record; null, said on `error`, when the records could not be read.
nlohmann::json record(RecordStorage& records, const std::string& ticket, std::ostream& error) {
  StoreFailure failure;
  const auto text = records.get(ticket, TicketDocument::record, kRecordLimit, failure);
  if (!text && failure.kind != StoreFailure::Kind::missing) {
    error << "quorvel-ingest-server: cannot read " << ticket
          << "'s record: " << TerminalText::escaped(failure.reason) << "\n";
  }
  return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
}

// Each value comes from the archive, written by anyone holding the ingest token: it reaches the
// terminal through the terminal rule, and stays on its line (the index keeps each value one line).
std::string shown(std::string_view value) {
  return value.empty() ? "-" : TerminalText::escaped(value);
}

// "14.4.1", "1.4.0/1.4.1" for the AU's and the VST3's versions when they differ.
std::string pluginVersions(const IndexedTicket& ticket) {
  if (ticket.vst3Version.empty() || ticket.vst3Version == ticket.auVersion) {
    return shown(ticket.auVersion);
  }
  return shown(ticket.auVersion) + "/" + shown(ticket.vst3Version);
}

std::string crashes(const IndexedTicket& ticket) {
  if (!ticket.crashReports) return "-";
  std::string text = std::to_string(*ticket.crashReports);
  if (ticket.quorvelCrashes) text += " (Quorvel " + std::to_string(*ticket.quorvelCrashes) + ")";
  return text;
}

// A list line shows the note's start; `show` gives the rest.
constexpr std::size_t kListNoteLimit = 80;

std::string listLine(const IndexedTicket& ticket) {
  const std::string received =
      ticket.received > 0 ? TicketRecord::utcText(static_cast<std::time_t>(ticket.received)) : "-";
  return ticket.id + "  " + received + "  " + shown(ticket.macOSVersion) + "  plug-in " +
         pluginVersions(ticket) + "  crashes " + crashes(ticket) + "  " +
         shown(BoundedText::line(IndexedTickets::firstLine(ticket.userNote), kListNoteLimit)) +
         "\n";
}

// The record with each of its texts, keys too, made safe to print; its JSON stays readable.
nlohmann::json forTerminal(const nlohmann::json& value) {
  if (value.is_string()) return TerminalText::escaped(value.get_ref<const std::string&>());
  if (value.is_array()) {
    nlohmann::json shown = nlohmann::json::array();
    for (const nlohmann::json& item : value) shown.push_back(forTerminal(item));
    return shown;
  }
  if (value.is_object()) {
    nlohmann::json shown = nlohmann::json::object();
    for (const auto& [key, item] : value.items())
      shown[TerminalText::escaped(key)] = forTerminal(item);
    return shown;
  }
  return value;
}

}  // namespace

std::vector<Ticket> list(const std::string& folder, SystemClock::time_point since) {
  std::vector<Ticket> tickets = all(folder);
  std::erase_if(tickets, [since](const Ticket& t) { return t.received < since; });
  std::sort(tickets.begin(), tickets.end(),
            [](const Ticket& a, const Ticket& b) { return a.received < b.received; });
  return tickets;
}

std::size_t removeOlderThan(const std::string& folder, SystemClock::time_point cutoff,
                            TicketIndex& index, const ForgetTicket& forget) {
  std::size_t removed = 0;
  for (const Ticket& ticket : all(folder)) {
    if (ticket.received >= cutoff) continue;
    index.remove(ticket.id);
    tell(forget, ticket.id);
    std::error_code error;
    // The record goes last: a ticket is never left as an archive without its record.
    fs::remove(folder + "/" + ticket.id + ".zip", error);
    fs::remove(folder + "/" + ticket.id + ".json", error);
    fs::remove(folder + "/" + ticket.id + ".symbols.json", error);
    ++removed;
  }
  removeOrphanRecords(folder, cutoff, forget);
  return removed;
}

StoredRemoval removeRecordedOlderThan(RecordStorage& records, SystemClock::time_point cutoff,
                                      TicketIndex& index, ArchiveStorage& archives,
                                      const ForgetTicket& forget) {
  StoredRemoval outcome;
  StoreFailure failure;
  const auto old = records.recordedBefore(cutoff, failure);
  if (!old) {
    outcome.storeFailure = failure.reason;
    return outcome;
  }
  for (const std::string& ticket : *old) {
    index.remove(ticket);
    tell(forget, ticket);
    // A store that is down would fail every other ticket too, each after its timeout.
    if (const StoreOutcome failed = archives.remove(ticket + ".zip")) {
      outcome.storeFailure = failed->reason;
      break;
    }
    if (const StoreOutcome failed = records.remove(ticket)) {
      outcome.storeFailure = failed->reason;
      break;
    }
    ++outcome.removed;
  }
  return outcome;
}

int show(RecordStorage& records, ArchiveStorage& archives, const std::string& typed,
         ShowOptions options, std::ostream& out, std::ostream& error) {
  const auto ticket = resolve(typed, error);
  if (!ticket) return 1;
  const auto archive = fetch(archives, *ticket, error);
  if (!archive) return 1;
  const nlohmann::json found = record(records, *ticket, error);
  const auto summary = TicketRecord::summaryPage(archive->path());
  if (!found.is_object()) {
    out << "(no record)\n";
  } else {
    out << TicketHeadline::text(found,
                                summary ? std::optional<std::string_view>(*summary) : std::nullopt);
    if (options.json) out << "\n" << TicketRecord::text(forTerminal(found));
  }
  out << "\n"
      << (summary ? TerminalText::escapedLines(*summary) : "(no SUMMARY.md in the archive)")
      << "\n";
  return 0;
}

int printList(TicketIndex& index, TicketQuery query, std::ostream& out) {
  // Pages come newest first: read from the last one back, so that the oldest line comes first
  // without holding every ticket. Tickets received from now on are left out, so that new
  // uploads do not shift the pages while they are read.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(SystemClock::now().time_since_epoch())
          .count();
  query.receivedUntil = std::min(query.receivedUntil.value_or(now + 1), now + 1);
  query.pageSize = kTicketPageLimit;
  query.page = 0;
  const std::size_t pages = (index.query(query).total + kTicketPageLimit - 1) / kTicketPageLimit;
  for (std::size_t page = pages; page-- > 0;) {
    query.page = page;
    const std::vector<IndexedTicket> tickets = index.query(query).tickets;
    for (auto ticket = tickets.rbegin(); ticket != tickets.rend(); ++ticket) {
      out << listLine(*ticket);
    }
  }
  return 0;
}

int extract(ArchiveStorage& archives, const std::string& typed, const std::string& destination,
            std::ostream& error) {
  const auto ticket = resolve(typed, error);
  if (!ticket) return 1;
  const auto archive = fetch(archives, *ticket, error);
  if (!archive) return 1;
  const std::string failed = ArchiveExtraction::extract(archive->path(), destination);
  if (failed.empty()) return 0;
  error << "quorvel-ingest-server: " << TerminalText::escaped(failed) << "\n";
  return 1;
}

}  // namespace TicketStore
