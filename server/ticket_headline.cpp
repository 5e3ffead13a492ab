#include "server/ticket_headline.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/terminal_text.h"
#include "server/index/bounded_text.h"
#include "server/index/indexed_ticket.h"
#include "server/ticket_record.h"

namespace TicketHeadline {
namespace {

using nlohmann::json;

// The reports listed one line each; the bundle selects a month's worth, far fewer.
constexpr std::size_t kReportLimit = 50;
// One field of a report on a line of its own.
constexpr std::size_t kFieldLimit = 200;

std::string shown(std::string_view value) {
  return value.empty() ? "-" : TerminalText::escaped(value);
}

std::string field(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return BoundedText::line(found->get_ref<const std::string&>(), kFieldLimit);
}

std::string verdictWords(const std::string& verdict) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kWords = {{
      {"quorvelOnCrashingThread", "Quorvel on the crashing thread"},
      {"quorvelLoadedElsewhere", "Quorvel loaded, not on the crashing thread"},
      {"quorvelNotLoaded", "Quorvel not loaded"},
      {"unreadable", "could not be read"},
  }};
  for (const auto& [name, words] : kWords) {
    if (verdict == name) return std::string(words);
  }
  return shown(verdict);
}

std::string count(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : "-";
}

std::string crashLine(const IndexedTicket& ticket) {
  if (!ticket.crashReports) return "-";
  return count(ticket.crashReports) + " reports, " + count(ticket.quorvelCrashes) +
         " with Quorvel on the crashing thread";
}

// "  Logic Pro X-2026-05-01.ips: Quorvel on the crashing thread (Quorvel 1.4.0; Logic Pro X
// 11.0.1; EXC_BAD_ACCESS (SIGSEGV))"
std::string reportLines(const json& record) {
  const json* reports = nullptr;
  if (record.contains("facts") && record["facts"].is_object() &&
      record["facts"].contains("crashReports") && record["facts"]["crashReports"].is_object()) {
    const json& crashes = record["facts"]["crashReports"];
    if (crashes.contains("reports") && crashes["reports"].is_array()) reports = &crashes["reports"];
  }
  if (reports == nullptr) return {};
  std::string lines;
  for (std::size_t i = 0; i < std::min(reports->size(), kReportLimit); ++i) {
    const json& report = (*reports)[i];
    if (!report.is_object()) continue;
    std::string details;
    for (const auto& [label, key] :
         {std::pair{"Quorvel ", "quorvelVersion"}, std::pair{"", "hostProcess"},
          std::pair{"", "exceptionType"}, std::pair{"", "problem"}}) {
      std::string value = field(report, key);
      if (std::string_view(key) == "hostProcess" && !field(report, "hostVersion").empty()) {
        value += " " + field(report, "hostVersion");
      }
      if (value.empty()) continue;
      details += (details.empty() ? "" : "; ") + std::string(label) + TerminalText::escaped(value);
    }
    lines += "  " + shown(field(report, "file")) + ": " + verdictWords(field(report, "verdict")) +
             (details.empty() ? "" : " (" + details + ")") + "\n";
  }
  if (reports->size() > kReportLimit) {
    lines += "  ... " + std::to_string(reports->size() - kReportLimit) + " more\n";
  }
  return lines;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string noteLines(const std::string& note) {
  if (note.empty()) return "  -\n";
  std::string lines;
  for (const char c : "  " + TerminalText::escapedLines(note)) {
    lines += c;
    if (c == '\n') lines += "  ";
  }
  return lines + "\n";
}

}  // namespace

std::string text(const json& record, std::optional<std::string_view> summary) {
  // The record's own id is checked by fromRecord: a record naming no valid ticket has no
  // headline beyond its received time.
  const std::optional<IndexedTicket> found = IndexedTickets::fromRecord(record, summary);
  const IndexedTicket ticket = found.value_or(IndexedTicket{});
  const std::string received =
      ticket.received > 0 ? TicketRecord::utcText(static_cast<std::time_t>(ticket.received)) : "";
  const std::string validation = ticket.validation == ValidationOutcome::failed   ? " (failed)"
                                 : ticket.validation == ValidationOutcome::passed ? " (passed)"
                                                                                  : "";
  return "Ticket      " + shown(ticket.id) + "\nReceived    " + shown(received) + "\nmacOS       " +
         shown(ticket.macOSVersion) + "\nPlug-in     AU " + shown(ticket.auVersion) + ", VST3 " +
         shown(ticket.vst3Version) + "\nDAWs        " + shown(joined(ticket.hostDaws)) +
         "\nValidation  " + shown(ticket.validationVerdict) + validation + "\nCrashes     " +
         crashLine(ticket) + "\n" + reportLines(record) + "Note\n" + noteLines(ticket.userNote);
}

}  // namespace TicketHeadline
