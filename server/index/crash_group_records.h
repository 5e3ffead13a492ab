#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/index/crash_groups.h"
#include "server/records/record_storage.h"

// The stored symbolication results (DATA/TICKET.symbols.json) as the crash groups read them:
// the groups are rebuilt from these files, as the tickets are from their records.
namespace CrashGroupRecords {

// "DATA/TICKET.symbols.json"
std::string symbolsPath(const std::string& dataFolder, const std::string& ticket);

// The values of a group's column as both engines aggregate them ("a,b,c"), sorted, without
// empty ones.
std::vector<std::string> sortedValues(const std::string& joined);

// True for "QD-....symbols.json": not a ticket's record.
bool isSymbolsFile(const std::string& fileName);

// The ticket's result, within the bound on a result's size; nothing when there is none, it
// is larger, not JSON, or another ticket's.
std::optional<nlohmann::json> read(const std::string& dataFolder, const std::string& ticket);
std::optional<nlohmann::json> read(RecordStorage& records, const std::string& ticket);

// One position of a frame: a frame with inlined calls has several, innermost first.
struct FramePosition {
  std::string function{};
  std::string file{};
  std::int64_t line = 0;
};

struct ResultFrame {
  std::int64_t index = 0;
  std::string image{};  // "?" when the report names none
  std::uint64_t offset = 0;
  std::vector<FramePosition> positions{};  // none when the frame was not symbolicated
};

struct ResultThread {
  std::int64_t number = 0;
  bool crashed = false;
  std::vector<ResultFrame> frames{};
};

// A report of a result as `show` and the desk's ticket page show it.
struct ResultReport {
  std::string name{};
  std::string status{};  // "symbolicated", "waiting for symbols", ...
  std::string group{};   // empty when not grouped
  std::string title{};
  std::vector<std::string> missingUuids{};
  std::vector<ResultThread> threads{};
};

struct Result {
  std::string symbolicated{};  // when, UTC
  std::vector<ResultReport> reports{};
};

// A result's reports as records; what is not of the expected type is left out.
Result reports(const nlohmann::json& symbols);

// The grouped reports of one result; a report without a group (not symbolicated, or Quorvel
// not on its crashed thread) is not among them.
std::vector<GroupedReport> grouped(const nlohmann::json& symbols);

// Puts the grouped reports of every stored result; how many tickets had a result. Work per
// result is bounded by the size of a result. Raises TicketIndexError when the results cannot be
// listed.
std::size_t refill(CrashGroups& groups, RecordStorage& records);

}  // namespace CrashGroupRecords
