#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "server/staff/staff_store.h"
#include "server/staff/staff_store_options.h"
#include "tests/support/temp_home.h"

// One engine behind StaffStore, as the shared cases open it: `freshStore` makes an empty store
// (a data folder, a new database) and returns where it is; `open` opens that store, again and
// again if a case asks; `storedBytes` is everything the engine keeps of it, as its disk or its
// tables hold it, for the cases that look for what must never be kept.
struct StaffEngine {
  std::string name;
  std::function<std::string(const std::string& folder)> freshStore;
  std::function<std::unique_ptr<StaffStore>(const std::string& store, StaffStoreOptions)> open;
  std::function<std::string(const std::string& store)> storedBytes;
  // Nothing to run against (an engine not installed): the reason, and the cases skip.
  std::function<std::string()> skipReason = [] { return std::string(); };
};

inline void PrintTo(const StaffEngine& engine, std::ostream* out) {
  *out << engine.name;
}

inline std::string staffEngineName(const ::testing::TestParamInfo<StaffEngine>& info) {
  return info.param.name;
}

// The cases every StaffStore passes, instantiated once per engine by that engine's tests.
class StaffStoreCases : public ::testing::TestWithParam<StaffEngine> {
 public:
  // The test suites' passwords cost libsodium's minimum: the cost is not what they test.
  static StaffStoreOptions fastOptions();

 protected:
  void SetUp() override;

  std::unique_ptr<StaffStore> open(StaffStoreOptions options = fastOptions()) const {
    return GetParam().open(where_, options);
  }
  std::string storedBytes() const { return GetParam().storedBytes(where_); }

  TempHome home_;
  std::string where_;
  std::unique_ptr<StaffStore> store_;
};
