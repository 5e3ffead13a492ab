#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/server/index/index_engines.h"
#include "tests/support/temp_home.h"

// The cases every TicketIndex and CrashGroups implementation passes, instantiated once per
// engine by that engine's tests (INSTANTIATE_TEST_SUITE_P with an IndexEngine).
class IndexEngineTest : public ::testing::TestWithParam<IndexEngine> {
 protected:
  void SetUp() override {
    const std::string reason = GetParam().skipReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    store_ = GetParam().freshStore(home_.makeFolder("data"));
  }

  std::unique_ptr<TicketIndex> openIndex() const { return GetParam().openIndex(store_); }
  std::unique_ptr<CrashGroups> openGroups() const { return GetParam().openGroups(store_); }
  std::unique_ptr<RecordStorage> openRecords() const { return GetParam().openRecords(store_); }

  TempHome home_;
  std::string store_;
};

using TicketIndexCases = IndexEngineTest;

// One ticket of the test's own making; the fields the filters read are set per case.
IndexedTicket ticket(const std::string& id, std::int64_t received);

// The page's tickets by id, in its order.
std::vector<std::string> ids(const TicketPage& page);
using CrashGroupsCases = IndexEngineTest;
using RecordStorageCases = IndexEngineTest;
