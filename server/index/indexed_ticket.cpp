#include "server/index/indexed_ticket.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <initializer_list>

#include "base/file_access.h"
#include "server/index/bounded_text.h"
#include "server/index/summary_page.h"
#include "server/ticket_id.h"
#include "server/ticket_record.h"

namespace IndexedTickets {
namespace {

using nlohmann::json;

// Records and archives come from outside; each value is cut to what the tool could have
// written, so that one hostile ticket costs the index no more than an ordinary one.
// A version is a few dotted numbers.
constexpr std::size_t kVersionLimit = 64;
// Host names such as "Logic Pro"; the tool knows about a dozen hosts.
constexpr std::size_t kDawNameLimit = 64;
constexpr std::size_t kDawLimit = 16;
// One line of auval's output.
constexpr std::size_t kVerdictLimit = 512;
// Notes are a few sentences; the record keeps a longer one whole, the index its start.
constexpr std::size_t kNoteLimit = 32 * 1024;
// What search reads of one ticket: the summary's error lines and the crash analysis.
constexpr std::size_t kSearchTextLimit = 64 * 1024;
// One field of a crash report (a frame, an exception); the bundle writes ten frames each.
constexpr std::size_t kReportFieldLimit = 512;
constexpr std::size_t kFrameLimit = 10;
// The newest reports are those support searches; the bundle selects a month's worth.
constexpr std::size_t kReportLimit = 50;
// A month of one Mac's crash reports is never near this.
constexpr std::int64_t kCountLimit = 1'000'000;
// The server writes records from a facts file of at most 1 MiB; twice that, indented, is not
// one of its records.
constexpr std::uintmax_t kRecordLimit = 4 << 20;

const json* at(const json& value, std::initializer_list<const char*> path) {
  const json* node = &value;
  for (const char* key : path) {
    if (!node->is_object()) return nullptr;
    const auto found = node->find(key);
    if (found == node->end()) return nullptr;
    node = &*found;
  }
  return node;
}

std::string lineAt(const json& value, std::initializer_list<const char*> path, std::size_t limit) {
  const json* node = at(value, path);
  if (node == nullptr || !node->is_string()) return {};
  return BoundedText::line(node->get_ref<const std::string&>(), limit);
}

std::optional<std::int64_t> countAt(const json& value, std::initializer_list<const char*> path) {
  const json* node = at(value, path);
  if (node == nullptr || !node->is_number_integer()) return std::nullopt;
  return std::clamp<std::int64_t>(node->get<std::int64_t>(), 0, kCountLimit);
}

// "2026-05-08T12:00:00Z"; 0 for anything else.
std::int64_t secondsSinceEpoch(const json& record) {
  const json* text = at(record, {"receivedUtc"});
  if (text == nullptr || !text->is_string()) return 0;
  std::tm parts{};
  char zone = 0;
  const int read = std::sscanf(text->get_ref<const std::string&>().c_str(),
                               "%4d-%2d-%2dT%2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon,
                               &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone);
  if (read != 7 || zone != 'Z' || parts.tm_mon < 1 || parts.tm_mon > 12) return 0;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  const std::time_t moment = ::timegm(&parts);
  return moment < 0 ? 0 : static_cast<std::int64_t>(moment);
}

std::vector<std::string> hostDaws(const json& facts, std::optional<std::string_view> summary) {
  std::vector<std::string> names;
  const auto add = [&names](std::string_view name) {
    if (names.size() < kDawLimit && !name.empty()) {
      names.push_back(BoundedText::line(name, kDawNameLimit));
    }
  };
  const json* detected = at(facts, {"daws", "detected"});
  if (detected != nullptr && detected->is_array()) {
    for (const json& name : *detected) {
      if (name.is_string()) add(name.get_ref<const std::string&>());
    }
  } else if (summary) {
    for (const std::string_view name : SummaryPage::detectedDaws(*summary)) add(name);
  }
  return names;
}

// Sums the four verdict counts; reports found but not counted leave the figures unknown.
void setCrashCounts(IndexedTicket& ticket, const json& facts,
                    std::optional<std::string_view> summary) {
  const json* counts = at(facts, {"crashReports", "counts"});
  if (counts != nullptr && counts->is_object()) {
    std::int64_t total = 0;
    for (const char* key :
         {"quorvelOnCrashingThread", "quorvelLoadedElsewhere", "quorvelNotLoaded", "unreadable"}) {
      total += countAt(*counts, {key}).value_or(0);
    }
    const json* found = at(facts, {"crashReports", "found"});
    if (total > 0 || (found != nullptr && found->is_boolean() && !found->get<bool>())) {
      ticket.crashReports = total;
      ticket.quorvelCrashes = countAt(*counts, {"quorvelOnCrashingThread"}).value_or(0);
    }
    return;
  }
  if (const auto parsed = summary ? SummaryPage::crashCounts(*summary) : std::nullopt) {
    ticket.crashReports = parsed->total;
    ticket.quorvelCrashes = parsed->quorvelOnCrashingThread;
    return;
  }
  const json* found = at(facts, {"relevantCrashesFound"});
  if (found != nullptr && found->is_boolean() && !found->get<bool>()) {
    ticket.crashReports = 0;
    ticket.quorvelCrashes = 0;
  }
}

ValidationOutcome validationOutcome(std::string_view verdict) {
  const auto has = [verdict](std::string_view word) {
    return verdict.find(word) != std::string_view::npos;
  };
  if (has("FAIL") || has("ERROR")) return ValidationOutcome::failed;
  if (has("PASS") || has("SUCCEEDED")) return ValidationOutcome::passed;
  return ValidationOutcome::unknown;
}

void appendReport(std::string& text, const json& report) {
  for (const char* key : {"file", "verdict", "quorvelVersion", "hostProcess", "hostVersion",
                          "osVersion", "exceptionType", "crashedThread", "problem"}) {
    const std::string field = lineAt(report, {key}, kReportFieldLimit);
    if (!field.empty()) text.append(field).append("\n");
  }
  const json* frames = at(report, {"topFrames"});
  if (frames == nullptr || !frames->is_array()) return;
  for (std::size_t i = 0; i < std::min(frames->size(), kFrameLimit); ++i) {
    if ((*frames)[i].is_string()) {
      text.append(BoundedText::line((*frames)[i].get_ref<const std::string&>(), kReportFieldLimit))
          .append("\n");
    }
  }
}

// The errors and the crash analysis, cut before the bound so that no pass over a hostile
// record copies more than a few reports beyond it.
std::string searchText(const json& facts, std::optional<std::string_view> summary) {
  std::string text;
  if (summary) {
    text.append(SummaryPage::section(*summary, "Errors Found").substr(0, kSearchTextLimit));
  }
  const json* reports = at(facts, {"crashReports", "reports"});
  if (reports != nullptr && reports->is_array()) {
    for (std::size_t i = 0; i < std::min(reports->size(), kReportLimit); ++i) {
      if (text.size() >= kSearchTextLimit) break;
      text.append("\n");
      appendReport(text, (*reports)[i]);
    }
  } else if (summary) {
    text.append("\n").append(
        SummaryPage::section(*summary, "Crash analysis").substr(0, kSearchTextLimit));
  }
  return BoundedText::text(text, kSearchTextLimit);
}

std::string validationVerdict(const json& facts, std::optional<std::string_view> summary) {
  if (const json* verdict = at(facts, {"auval", "verdict"}); verdict && verdict->is_string()) {
    return BoundedText::line(verdict->get_ref<const std::string&>(), kVerdictLimit);
  }
  const auto line = summary ? SummaryPage::auvalVerdict(*summary) : std::nullopt;
  return line ? BoundedText::line(*line, kVerdictLimit) : std::string();
}

}  // namespace

std::optional<IndexedTicket> fromRecord(const json& record,
                                        std::optional<std::string_view> summary) {
  const json* id = at(record, {"ticketId"});
  if (id == nullptr || !id->is_string()) return std::nullopt;
  const auto canonical = TicketId::normalize(id->get_ref<const std::string&>());
  if (!canonical || *canonical != id->get_ref<const std::string&>()) return std::nullopt;
  static const json kNoFacts = json::object();
  const json* found = at(record, {"facts"});
  const json& facts = found != nullptr && found->is_object() ? *found : kNoFacts;

  IndexedTicket ticket;
  ticket.id = *canonical;
  ticket.received = secondsSinceEpoch(record);
  ticket.macOSVersion = at(facts, {"system"}) != nullptr
                            ? lineAt(facts, {"system", "macOSVersion"}, kVersionLimit)
                            : lineAt(facts, {"macOSVersion"}, kVersionLimit);
  ticket.auVersion = at(facts, {"plugin"}) != nullptr
                         ? lineAt(facts, {"plugin", "auVersion"}, kVersionLimit)
                         : lineAt(facts, {"pluginVersion"}, kVersionLimit);
  ticket.vst3Version = lineAt(facts, {"plugin", "vst3Version"}, kVersionLimit);
  ticket.hostDaws = hostDaws(facts, summary);
  setCrashCounts(ticket, facts, summary);
  ticket.validationVerdict = validationVerdict(facts, summary);
  ticket.validation = validationOutcome(ticket.validationVerdict);
  if (const json* note = at(facts, {"userNote"}); note != nullptr && note->is_string()) {
    ticket.userNote = BoundedText::text(note->get_ref<const std::string&>(), kNoteLimit);
  }
  ticket.searchText = searchText(facts, summary);
  return ticket;
}

std::optional<IndexedTicket> fromRecords(RecordStorage& records, const std::string& id,
                                         const std::optional<std::string>& archive,
                                         StoreFailure& failure) {
  const auto text = records.get(id, TicketDocument::record, kRecordLimit, failure);
  if (!text) return std::nullopt;
  const json record = json::parse(*text, nullptr, false);
  if (!record.is_object() || record.value("ticketId", json()) != id) return std::nullopt;
  const auto summary = archive ? TicketRecord::summaryPage(*archive) : std::nullopt;
  return fromRecord(record, summary ? std::optional<std::string_view>(*summary) : std::nullopt);
}

std::optional<IndexedTicket> fromFolder(const std::string& folder, const std::string& id,
                                        const std::optional<std::string>& archive) {
  const std::unique_ptr<RecordStorage> records = folderRecords(folder);
  StoreFailure ignored;
  const std::optional<std::string> local =
      archive ? (archive->empty() ? std::nullopt : archive)
              : std::optional<std::string>(folder + "/" + id + ".zip");
  return fromRecords(*records, id, local, ignored);
}

std::string_view firstLine(std::string_view note) {
  return note.substr(0, note.find('\n'));
}

}  // namespace IndexedTickets
