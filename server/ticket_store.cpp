#include "server/ticket_store.h"

#include <algorithm>
#include <filesystem>

#include "base/file_access.h"
#include "base/terminal_text.h"
#include "server/archive_extraction.h"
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

std::optional<std::string> resolve(const std::string& typed, std::ostream& error) {
  const auto ticket = TicketId::normalize(typed);
  if (!ticket) error << "quorvel-ingest-server: " << typed << " is not a ticket (check it again)\n";
  return ticket;
}

nlohmann::json record(const std::string& folder, const std::string& ticket) {
  const auto text = FileAccess::readText(folder + "/" + ticket + ".json");
  return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
}

// The facts come from the archive, written by anyone holding the ingest token: every text of
// the record reaches the terminal through the terminal rule, and each of `list`'s values stays on
// its line.
std::string fact(const nlohmann::json& record, const char* key) {
  if (!record.is_object() || !record.contains("facts") || !record["facts"].is_object()) return "-";
  const auto& value = record["facts"].value(key, nlohmann::json());
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text.empty() ? "-" : TerminalText::escaped(text);
  }
  return value.is_null() ? "-" : TerminalText::escaped(value.dump());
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

std::size_t removeOlderThan(const std::string& folder, SystemClock::time_point cutoff) {
  std::size_t removed = 0;
  for (const Ticket& ticket : all(folder)) {
    if (ticket.received >= cutoff) continue;
    std::error_code error;
    // The record goes last: a ticket is never left as an archive without its record.
    fs::remove(folder + "/" + ticket.id + ".zip", error);
    fs::remove(folder + "/" + ticket.id + ".json", error);
    fs::remove(folder + "/" + ticket.id + ".symbols.json", error);
    ++removed;
  }
  return removed;
}

int show(const std::string& folder, const std::string& typed, std::ostream& out,
         std::ostream& error) {
  const auto ticket = resolve(typed, error);
  if (!ticket) return 1;
  const std::string archive = folder + "/" + *ticket + ".zip";
  if (!FileAccess::exists(archive)) {
    error << "quorvel-ingest-server: no ticket " << *ticket << " in " << folder << "\n";
    return 1;
  }
  const nlohmann::json found = record(folder, *ticket);
  out << (found.is_object() ? TicketRecord::text(forTerminal(found)) : "(no record)\n");
  const auto summary = TicketRecord::summaryPage(archive);
  out << "\n"
      << (summary ? TerminalText::escapedLines(*summary) : "(no SUMMARY.md in the archive)")
      << "\n";
  return 0;
}

int printList(const std::string& folder, std::chrono::seconds age, std::ostream& out) {
  for (const Ticket& ticket : list(folder, SystemClock::now() - age)) {
    const nlohmann::json found = record(folder, ticket.id);
    out << ticket.id << "  "
        << (found.is_object() ? TerminalText::escaped(found.value("receivedUtc", std::string("-")))
                              : "-")
        << "  " << fact(found, "macOSVersion") << "  plug-in " << fact(found, "pluginVersion")
        << "  crashes " << fact(found, "relevantCrashesFound") << "\n";
  }
  return 0;
}

int extract(const std::string& folder, const std::string& typed, const std::string& destination,
            std::ostream& error) {
  const auto ticket = resolve(typed, error);
  if (!ticket) return 1;
  const std::string failed =
      ArchiveExtraction::extract(folder + "/" + *ticket + ".zip", destination);
  if (failed.empty()) return 0;
  error << "quorvel-ingest-server: " << TerminalText::escaped(failed) << "\n";
  return 1;
}

}  // namespace TicketStore
