#include "server/index/crash_group_records.h"

#include <algorithm>
#include <sstream>

#include "server/index/ticket_index.h"
#include "server/ticket_id.h"

namespace CrashGroupRecords {
namespace {

constexpr std::string_view kSuffix = ".symbols.json";
// A result holds each report's frames; a ticket of hundreds of reports stays far below this.
constexpr std::size_t kLargestResult = std::size_t{64} << 20;

using nlohmann::json;

std::string text(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

template <typename Number>
Number number(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number_integer() ? found->get<Number>() : Number{};
}

// The array `key` of an object, or an empty one.
const json& array(const json& object, const char* key) {
  static const json kNone = json::array();
  const auto found = object.is_object() ? object.find(key) : object.end();
  return found != object.end() && found->is_array() ? *found : kNone;
}

ResultFrame frameOf(const json& frame) {
  ResultFrame out{.index = number<std::int64_t>(frame, "index"),
                  .image = text(frame, "image"),
                  .offset = number<std::uint64_t>(frame, "offset")};
  if (out.image.empty()) out.image = "?";
  for (const json& position : array(frame, "symbols")) {
    if (!position.is_object()) continue;
    out.positions.push_back({.function = text(position, "function"),
                             .file = text(position, "file"),
                             .line = number<std::int64_t>(position, "line")});
  }
  return out;
}

ResultReport reportOf(const json& report) {
  ResultReport out{.name = text(report, "name"),
                   .status = text(report, "status"),
                   .group = text(report, "group"),
                   .title = text(report, "title")};
  for (const json& uuid : array(report, "missingUuids")) {
    if (uuid.is_string()) out.missingUuids.push_back(uuid.get<std::string>());
  }
  for (const json& thread : array(report, "threads")) {
    if (!thread.is_object()) continue;
    ResultThread& kept = out.threads.emplace_back();
    kept.number = number<std::int64_t>(thread, "thread");
    const auto crashed = thread.find("crashed");
    kept.crashed = crashed != thread.end() && crashed->is_boolean() && crashed->get<bool>();
    for (const json& frame : array(thread, "frames")) {
      if (frame.is_object()) kept.frames.push_back(frameOf(frame));
    }
  }
  return out;
}

}  // namespace

std::string symbolsPath(const std::string& dataFolder, const std::string& ticket) {
  return dataFolder + "/" + ticket + std::string(kSuffix);
}

bool isSymbolsFile(const std::string& fileName) {
  return fileName.starts_with("QD-") && fileName.ends_with(kSuffix);
}

std::optional<json> read(const std::string& dataFolder, const std::string& ticket) {
  return read(*folderRecords(dataFolder), ticket);
}

std::optional<json> read(RecordStorage& records, const std::string& ticket) {
  StoreFailure failure;
  const auto bytes = records.get(ticket, TicketDocument::symbolication, kLargestResult, failure);
  if (!bytes) return std::nullopt;
  json symbols = json::parse(*bytes, nullptr, false);
  if (text(symbols, "ticketId") != ticket) return std::nullopt;
  return symbols;
}

Result reports(const json& symbols) {
  Result result;
  if (!symbols.is_object()) return result;
  result.symbolicated = text(symbols, "symbolicated");
  for (const json& report : array(symbols, "reports")) {
    if (report.is_object()) result.reports.push_back(reportOf(report));
  }
  return result;
}

std::vector<GroupedReport> grouped(const nlohmann::json& symbols) {
  std::vector<GroupedReport> found;
  if (!symbols.is_object()) return found;
  const std::string ticket = text(symbols, "ticketId");
  const auto received = symbols.find("received");
  const auto reports = symbols.find("reports");
  if (ticket.empty() || received == symbols.end() || !received->is_number_integer() ||
      reports == symbols.end() || !reports->is_array()) {
    return found;
  }
  for (const nlohmann::json& report : *reports) {
    if (!report.is_object() || text(report, "group").empty()) continue;
    found.push_back({.ticket = ticket,
                     .report = text(report, "name"),
                     .group = text(report, "group"),
                     .signature = text(report, "signature"),
                     .title = text(report, "title"),
                     .received = received->get<std::int64_t>(),
                     .pluginVersion = text(report, "pluginVersion"),
                     .macOSVersion = text(report, "macOSVersion"),
                     .host = text(report, "host")});
  }
  return found;
}

std::size_t refill(CrashGroups& groups, RecordStorage& records) {
  StoreFailure failure;
  const auto listed = records.tickets(TicketDocument::symbolication, failure);
  if (!listed) throw TicketIndexError("cannot list the symbolication results: " + failure.reason);
  std::size_t tickets = 0;
  for (const std::string& ticket : *listed) {
    if (TicketId::normalize(ticket) != ticket) continue;
    const std::optional<json> symbols = read(records, ticket);
    if (!symbols) continue;
    groups.putTicket(ticket, grouped(*symbols));
    ++tickets;
  }
  return tickets;
}

std::vector<std::string> sortedValues(const std::string& joined) {
  std::vector<std::string> values;
  std::stringstream stream(joined);
  std::string value;
  while (std::getline(stream, value, ',')) {
    if (!value.empty()) values.push_back(value);
  }
  std::sort(values.begin(), values.end());
  return values;
}

}  // namespace CrashGroupRecords
