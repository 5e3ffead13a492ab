#include "server/index/crash_group_records.h"

#include <filesystem>

#include "base/file_access.h"
#include "server/ticket_id.h"

namespace CrashGroupRecords {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".symbols.json";
// A result holds each report's frames; a ticket of hundreds of reports stays far below this.
constexpr std::uintmax_t kLargestResult = std::uintmax_t{64} << 20;

std::string text(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::string symbolsPath(const std::string& dataFolder, const std::string& ticket) {
  return dataFolder + "/" + ticket + std::string(kSuffix);
}

bool isSymbolsFile(const std::string& fileName) {
  return fileName.starts_with("QD-") && fileName.ends_with(kSuffix);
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

std::size_t refill(CrashGroups& groups, const std::string& dataFolder) {
  std::size_t tickets = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dataFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (!isSymbolsFile(name)) continue;
    const std::string ticket = name.substr(0, name.size() - kSuffix.size());
    std::error_code sizeError;
    if (TicketId::normalize(ticket) != ticket ||
        fs::file_size(entry.path(), sizeError) > kLargestResult || sizeError) {
      continue;
    }
    const auto bytes = FileAccess::readText(entry.path().string());
    if (!bytes) continue;
    const nlohmann::json symbols = nlohmann::json::parse(*bytes, nullptr, false);
    if (text(symbols, "ticketId") != ticket) continue;
    groups.putTicket(ticket, grouped(symbols));
    ++tickets;
  }
  return tickets;
}

}  // namespace CrashGroupRecords
