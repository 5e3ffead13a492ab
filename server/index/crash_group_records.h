#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/index/crash_groups.h"

// The stored symbolication results (DATA/TICKET.symbols.json) as the crash groups read them:
// the groups are rebuilt from these files, as the tickets are from their records.
namespace CrashGroupRecords {

// "DATA/TICKET.symbols.json"
std::string symbolsPath(const std::string& dataFolder, const std::string& ticket);

// True for "QD-....symbols.json": not a ticket's record.
bool isSymbolsFile(const std::string& fileName);

// The grouped reports of one result; a report without a group (not symbolicated, or Quorvel
// not on its crashed thread) is not among them.
std::vector<GroupedReport> grouped(const nlohmann::json& symbols);

// Puts the grouped reports of every result in the folder; how many tickets had a result.
// Work per file is bounded by the size of a result.
std::size_t refill(CrashGroups& groups, const std::string& dataFolder);

}  // namespace CrashGroupRecords
