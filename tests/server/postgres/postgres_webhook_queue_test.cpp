#include "server/webhook/postgres_webhook_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "tests/support/postgres/postgres_cluster.h"

namespace {

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kLease = 90;
const std::string kReceiver = "https://hooks.example/in";

// Two servers' queues over one database, each on a connection of its own.
class PostgresWebhookQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE_POSTGRES();
    const std::string url = PostgresTest::cluster().createDatabase();
    first_ = std::make_unique<PostgresWebhookQueue>(url);
    second_ = std::make_unique<PostgresWebhookQueue>(url);
  }

  std::unique_ptr<WebhookQueue> first_;
  std::unique_ptr<WebhookQueue> second_;
};

// Claims and delivers until nothing is due, a bounded number of rounds; the keys it was given.
std::vector<std::int64_t> drain(WebhookQueue& queue, int rounds) {
  std::vector<std::int64_t> claimed;
  for (int round = 0; round < rounds; ++round) {
    const std::vector<WebhookQueue::Due> due = queue.claimDue(kNow, 3, kLease);
    if (due.empty()) break;
    for (const WebhookQueue::Due& one : due) {
      claimed.push_back(one.key);
      queue.delivered(one.key, kNow, "HTTP 204");
    }
  }
  return claimed;
}

TEST_F(PostgresWebhookQueueTest, TwoWorkersClaimEachDueDeliveryExactlyOnce) {
  constexpr int kDeliveries = 60;
  for (int i = 0; i < kDeliveries; ++i) {
    first_->enqueue("QD-" + std::to_string(i), kReceiver, "{}", kNow - kDeliveries + i);
  }
  std::vector<std::int64_t> a;
  std::thread racing([&] { a = drain(*first_, kDeliveries); });
  const std::vector<std::int64_t> b = drain(*second_, kDeliveries);
  racing.join();
  std::map<std::int64_t, int> times;
  for (const std::int64_t key : a) ++times[key];
  for (const std::int64_t key : b) ++times[key];
  EXPECT_EQ(times.size(), static_cast<std::size_t>(kDeliveries));
  for (const auto& [key, count] : times) EXPECT_EQ(count, 1) << "delivery " << key;
  EXPECT_EQ(first_->nextAttempt(), std::nullopt);
}

TEST_F(PostgresWebhookQueueTest, AClaimItsWorkerAbandonedIsDueAgainAfterItsLease) {
  first_->enqueue("QD-1", kReceiver, R"({"ticket":"QD-1"})", kNow);
  first_->enqueue("QD-2", kReceiver, "{}", kNow + 10);
  const std::vector<WebhookQueue::Due> taken = first_->claimDue(kNow, 5, kLease);
  ASSERT_EQ(taken.size(), 1U);
  EXPECT_EQ(taken[0].ticket, "QD-1");
  // The first worker dies here, its claim unsettled.
  first_.reset();

  const std::vector<WebhookQueue::Due> early = second_->claimDue(kNow + kLease - 1, 5, kLease);
  ASSERT_EQ(early.size(), 1U);
  EXPECT_EQ(early[0].ticket, "QD-2") << "only the unclaimed one is due before the lease ends";
  EXPECT_EQ(second_->nextAttempt(), kNow + kLease);
  const std::vector<WebhookQueue::Due> back = second_->claimDue(kNow + kLease, 5, kLease);
  ASSERT_EQ(back.size(), 1U);
  EXPECT_EQ(back[0].key, taken[0].key);
  EXPECT_EQ(back[0].body, taken[0].body);
  EXPECT_EQ(back[0].attempts, 0);
}

TEST_F(PostgresWebhookQueueTest, SettlesRetriesDropsAndPurgesAsTheDeskShowsThem) {
  const std::string secret = "https://user:pw@hooks.example/in?token=hidden";
  first_->enqueue("QD-1", kReceiver, "{}", kNow);
  first_->enqueue("QD-1", secret, "{}", kNow);
  first_->enqueue("QD-1", "https://gone.example/in", "{}", kNow);
  first_->dropOtherThan({kReceiver, secret}, kNow);

  std::vector<WebhookQueue::Due> due = first_->claimDue(kNow, 5, kLease);
  ASSERT_EQ(due.size(), 2U);
  first_->attemptFailed(due[0].key, kNow + 1, "HTTP 500", kNow + 31);
  first_->attemptFailed(due[1].key, kNow + 1, "timed out", std::nullopt);
  EXPECT_TRUE(second_->claimDue(kNow + 30, 5, kLease).empty());
  EXPECT_EQ(second_->nextAttempt(), kNow + 31);
  due = second_->claimDue(kNow + 31, 5, kLease);
  ASSERT_EQ(due.size(), 1U);
  EXPECT_EQ(due[0].attempts, 1);
  second_->delivered(due[0].key, kNow + 32, "HTTP 204");

  const std::vector<WebhookDelivery> shown = first_->forTicket("QD-1");
  ASSERT_EQ(shown.size(), 3U);
  EXPECT_EQ(shown[0].state, WebhookDeliveryState::delivered);
  EXPECT_EQ(shown[0].attempts, 2);
  EXPECT_EQ(shown[0].lastResult, "HTTP 204");
  EXPECT_EQ(shown[1].state, WebhookDeliveryState::failed);
  EXPECT_EQ(shown[1].endpoint, "https://hooks.example/in");
  EXPECT_EQ(shown[2].state, WebhookDeliveryState::failed);
  EXPECT_EQ(shown[2].lastResult, "receiver no longer configured");

  EXPECT_EQ(first_->purgeSettledBefore(kNow + 2), 2U);
  EXPECT_EQ(first_->purgeSettledBefore(kNow + 33), 1U);
  EXPECT_TRUE(first_->forTicket("QD-1").empty());
}

}  // namespace
