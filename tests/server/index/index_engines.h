#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "server/index/crash_groups.h"
#include "server/index/ticket_index.h"
#include "server/records/record_storage.h"

// One engine behind the index's interfaces, as the shared cases open it: `freshStore` makes an
// empty store (a file in the test's folder, a new database) and returns where it is; the
// openers open that store, again and again if a case asks.
struct IndexEngine {
  std::string name;
  std::function<std::string(const std::string& folder)> freshStore;
  std::function<std::unique_ptr<TicketIndex>(const std::string& store)> openIndex;
  std::function<std::unique_ptr<CrashGroups>(const std::string& store)> openGroups;
  std::function<std::unique_ptr<RecordStorage>(const std::string& store)> openRecords;
  // Nothing to run against (an engine not installed): the reason, and the cases skip.
  std::function<std::string()> skipReason = [] { return std::string(); };
};

// gtest prints a case's engine by its name.
inline void PrintTo(const IndexEngine& engine, std::ostream* out) {
  *out << engine.name;
}

// For gtest's names of the instantiated cases.
inline std::string engineName(const ::testing::TestParamInfo<IndexEngine>& info) {
  return info.param.name;
}
