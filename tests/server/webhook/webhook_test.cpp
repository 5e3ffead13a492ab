#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/ingest_server.h"
#include "server/webhook/sqlite_webhook_queue.h"
#include "server/webhook/webhook_body.h"
#include "server/webhook/webhook_options.h"
#include "server/webhook/webhook_queues.h"
#include "server/webhook/webhook_worker.h"
#include "tests/server/index/ticket_fixture.h"
#include "tests/support/loopback/running_server.h"
#include "tests/support/loopback/test_certificate.h"
#include "tests/support/loopback/tls_peer.h"
#include "tests/support/temp_home.h"

namespace {

const std::string kKey = "a webhook key of more than thirty-two characters";

struct Received {
  std::string body;
  std::string signature;
  std::string contentType;
};

// An HTTPS receiver on 127.0.0.1 answering each request with the next status of its list (the
// last one repeating), keeping what it received. Stopped and joined at destruction.
class Receiver {
 public:
  Receiver(const TestCertificate& certificate, std::vector<int> statuses)
      : server_(certificate.certificateFile.c_str(), certificate.keyFile.c_str()),
        statuses_(std::move(statuses)) {
    server_.Post("/hook", [this](const httplib::Request& request, httplib::Response& response) {
      const std::lock_guard lock(mutex_);
      received_.push_back({request.body, request.get_header_value("X-Quorvel-Signature"),
                           request.get_header_value("Content-Type")});
      response.status = statuses_[std::min(received_.size(), statuses_.size()) - 1];
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only stops a server that is running: wait for it, boundedly.
    for (int polls = 0; polls < 500 && !server_.is_running(); ++polls) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Receiver() {
    server_.stop();
    thread_.join();
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  std::string url(const std::string& query = {}) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/hook" + query;
  }
  std::vector<Received> received() const {
    const std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  httplib::SSLServer server_;
  std::vector<int> statuses_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  int port_ = 0;
  std::thread thread_;
};

// The receiver's side of the signature, from the documented rule alone: HMAC-SHA256 with the
// shared key over "t.body", compared with the header's v1.
bool verifies(const Received& received, const std::string& key, std::int64_t& timestamp) {
  const std::string& header = received.signature;
  const std::size_t comma = header.find(",v1=");
  if (!header.starts_with("t=") || comma == std::string::npos) return false;
  timestamp = std::stoll(header.substr(2, comma - 2));
  const std::string text = header.substr(2, comma - 2) + "." + received.body;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &size);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return header.substr(comma + 4) == hex;
}

// Polls the queue until the ticket's deliveries are all out of pending, for a few seconds.
std::vector<WebhookDelivery> settled(WebhookDeliveries& deliveries, const std::string& ticket) {
  std::vector<WebhookDelivery> found;
  for (int polls = 0; polls < 150; ++polls) {
    found = deliveries.forTicket(ticket);
    const bool pending =
        found.empty() || std::any_of(found.begin(), found.end(), [](const WebhookDelivery& d) {
          return d.state == WebhookDeliveryState::pending;
        });
    if (!pending) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return found;
}

std::int64_t nowSeconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

class WebhookTest : public ::testing::Test {
 protected:
  WebhookTest()
      : data_(home_.makeFolder("data")),
        certificate_(makeTestCertificate(home_.makeFolder("tls"), "receiver")) {}

  WebhookSettings settings(std::vector<std::string> urls) const {
    WebhookSettings made;
    made.urls = std::move(urls);
    made.key = kKey;
    made.deskUrl = "https://desk.example/";
    made.caFile = certificate_.certificateFile;
    made.firstRetry = std::chrono::seconds(0);
    made.requestTimeout = std::chrono::seconds(2);
    return made;
  }

  std::unique_ptr<WebhookWorker> worker(WebhookSettings made) {
    return std::make_unique<WebhookWorker>(data_, WebhookQueues::open(data_, ""), std::move(made),
                                           [this](std::string_view line) {
                                             const std::lock_guard lock(logLock_);
                                             log_.emplace_back(line);
                                           });
  }

  TempHome home_;
  std::string data_;
  TestCertificate certificate_;
  std::mutex logLock_;
  std::vector<std::string> log_;
};

TEST_F(WebhookTest, DeliversAFactsBodyThatTheReceiverCanVerify) {
  Receiver receiver(certificate_, {204});
  SampleTicket sample;
  sample.auvalFails = true;
  const std::string ticket = storeTicket(data_, sample);
  auto delivering = worker(settings({receiver.url("?token=hidden")}));
  delivering->start();
  delivering->ticketStored(ticket);

  const std::vector<WebhookDelivery> deliveries = settled(delivering->queue(), ticket);
  ASSERT_EQ(deliveries.size(), 1U);
  EXPECT_EQ(deliveries[0].state, WebhookDeliveryState::delivered);
  EXPECT_EQ(deliveries[0].attempts, 1);
  EXPECT_EQ(deliveries[0].lastResult, "HTTP 204");
  EXPECT_EQ(deliveries[0].endpoint, receiver.url());  // the query is not shown
  EXPECT_NEAR(static_cast<double>(deliveries[0].lastAttempt), static_cast<double>(nowSeconds()),
              60.0);

  const std::vector<Received> received = receiver.received();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].contentType, "application/json");
  std::int64_t timestamp = 0;
  EXPECT_TRUE(verifies(received[0], kKey, timestamp)) << received[0].signature;
  EXPECT_NEAR(static_cast<double>(timestamp), static_cast<double>(nowSeconds()), 60.0);
  Received tampered = received[0];
  tampered.body.back() = ' ';
  EXPECT_FALSE(verifies(tampered, kKey, timestamp));

  const nlohmann::json body = nlohmann::json::parse(received[0].body);
  EXPECT_EQ(body["ticket"], ticket);
  EXPECT_EQ(body["received"], sample.receivedUtc);
  EXPECT_EQ(body["macOSVersion"], sample.macOSVersion);
  EXPECT_EQ(body["auVersion"], sample.auVersion);
  EXPECT_EQ(body["vst3Version"], sample.vst3Version);
  EXPECT_TRUE(body["hostDaws"].is_array());
  EXPECT_EQ(body["crashReports"], sample.quorvelCrashes + sample.otherCrashes);
  EXPECT_EQ(body["quorvelCrashes"], sample.quorvelCrashes);
  EXPECT_EQ(body["validation"], "failed");
  EXPECT_EQ(body["deskUrl"], "https://desk.example/tickets/" + ticket);
}

TEST_F(WebhookTest, RetriesAfterAFailureThenGivesUpAtTheLastAttempt) {
  Receiver flaky(certificate_, {500, 200});
  Receiver broken(certificate_, {503});
  const std::string ticket = storeTicket(data_, SampleTicket{});
  WebhookSettings made = settings({flaky.url(), broken.url()});
  made.attempts = 3;
  auto delivering = worker(made);
  delivering->start();
  delivering->ticketStored(ticket);

  const std::vector<WebhookDelivery> deliveries = settled(delivering->queue(), ticket);
  ASSERT_EQ(deliveries.size(), 2U);
  EXPECT_EQ(deliveries[0].state, WebhookDeliveryState::delivered);
  EXPECT_EQ(deliveries[0].attempts, 2);
  EXPECT_EQ(deliveries[0].lastResult, "HTTP 200");
  EXPECT_EQ(deliveries[1].state, WebhookDeliveryState::failed);
  EXPECT_EQ(deliveries[1].attempts, 3);
  EXPECT_EQ(deliveries[1].lastResult, "HTTP 503");

  // A retry sends the same event, signed again.
  const std::vector<Received> tries = flaky.received();
  ASSERT_EQ(tries.size(), 2U);
  EXPECT_EQ(tries[0].body, tries[1].body);
  std::int64_t timestamp = 0;
  EXPECT_TRUE(verifies(tries[1], kKey, timestamp));
  EXPECT_EQ(broken.received().size(), 3U);
}

TEST_F(WebhookTest, BacksOffByDoublingOverAboutAnHour) {
  const WebhookSettings defaults;
  std::int64_t total = 0;
  std::vector<std::int64_t> delays;
  for (int made = 1; made < defaults.attempts; ++made) {
    delays.push_back(*webhookRetryDelay(made, defaults));
    total += delays.back();
  }
  EXPECT_EQ(delays, (std::vector<std::int64_t>{30, 60, 120, 240, 480, 960, 1920}));
  EXPECT_EQ(total, 3810);
  EXPECT_EQ(webhookRetryDelay(defaults.attempts, defaults), std::nullopt);
}

TEST_F(WebhookTest, AnEventQueuedBeforeARestartIsDeliveredAfterIt) {
  Receiver kept(certificate_, {200});
  const std::string dropped = "https://127.0.0.1:9/no-longer";
  const std::string ticket = storeTicket(data_, SampleTicket{});
  {
    // Never started: the server stopped before the worker could deliver.
    auto stopped = worker(settings({kept.url(), dropped}));
    stopped->ticketStored(ticket);
  }
  EXPECT_TRUE(kept.received().empty());

  auto restarted = worker(settings({kept.url()}));
  restarted->start();
  const std::vector<WebhookDelivery> deliveries = settled(restarted->queue(), ticket);
  ASSERT_EQ(deliveries.size(), 2U);
  EXPECT_EQ(deliveries[0].state, WebhookDeliveryState::delivered);
  EXPECT_EQ(kept.received().size(), 1U);
  // A receiver taken off the command line gets nothing more.
  EXPECT_EQ(deliveries[1].state, WebhookDeliveryState::failed);
  EXPECT_EQ(deliveries[1].attempts, 0);
  EXPECT_EQ(deliveries[1].lastResult, "receiver no longer configured");

  // The desk reads the same file through its own connection; settled rows are purged by age.
  const auto desk = openWebhookDeliveries(data_);
  EXPECT_EQ(desk->forTicket(ticket).size(), 2U);
  const std::int64_t earliest = std::min(deliveries[0].lastAttempt, deliveries[1].lastAttempt);
  EXPECT_EQ(restarted->queue().purgeSettledBefore(earliest), 0U);
  EXPECT_EQ(restarted->queue().purgeSettledBefore(nowSeconds() + 1), 2U);
  EXPECT_TRUE(desk->forTicket(ticket).empty());
}

TEST_F(WebhookTest, AReceiverThatNeverAnswersIsTimedOut) {
  TlsPeer silent(certificate_, "", TlsPeer::Mode::silentAfterRequest);
  const std::string ticket = storeTicket(data_, SampleTicket{});
  WebhookSettings made = settings({"https://127.0.0.1:" + std::to_string(silent.port()) + "/"});
  made.attempts = 1;
  made.requestTimeout = std::chrono::seconds(1);
  auto delivering = worker(made);
  delivering->start();
  delivering->ticketStored(ticket);

  const std::vector<WebhookDelivery> deliveries = settled(delivering->queue(), ticket);
  ASSERT_EQ(deliveries.size(), 1U);
  EXPECT_EQ(deliveries[0].state, WebhookDeliveryState::failed);
  EXPECT_EQ(deliveries[0].lastResult, "timed out");
  EXPECT_EQ(silent.requests().size(), 1U);
}

TEST_F(WebhookTest, TheServerAnnouncesStoredTicketsOnly) {
  Receiver receiver(certificate_, {200});
  const TestCertificate serverCertificate = makeTestCertificate(home_.makeFolder("srv"), "server");
  auto delivering = worker(settings({receiver.url()}));
  IngestSettings ingest;
  ingest.port = 0;
  ingest.certificateFile = serverCertificate.certificateFile;
  ingest.keyFile = serverCertificate.keyFile;
  ingest.dataFolder = data_;
  ingest.stored = [&](const std::string& ticket) { delivering->ticketStored(ticket); };
  delivering->start();
  int refusedStatus = 0;
  int storedStatus = 0;
  std::string storedBody;
  {
    const RunningServer server(ingest);
    httplib::SSLClient client("127.0.0.1", server.port());
    client.set_ca_cert_path(serverCertificate.certificateFile.c_str());
    const httplib::MultipartFormDataItems bad = {{"file", "not a zip", "a.zip", "application/zip"}};
    if (const httplib::Result refused = client.Post("/upload", bad))
      refusedStatus = refused->status;
    const httplib::MultipartFormDataItems good = {
        {"file", bundleArchive(SampleTicket{}), "a.zip", "application/zip"}};
    if (const httplib::Result stored = client.Post("/upload", good)) {
      storedStatus = stored->status;
      storedBody = stored->body;
    }
  }

  EXPECT_EQ(refusedStatus, 422);
  ASSERT_EQ(storedStatus, 200) << storedBody;
  const std::string ticket = nlohmann::json::parse(storedBody)["ticketId"];
  EXPECT_EQ(settled(delivering->queue(), ticket).size(), 1U);
  const std::vector<Received> received = receiver.received();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(nlohmann::json::parse(received[0].body)["ticket"], ticket);
}

TEST(WebhookBodyTest, SlackTextEscapesTheUsersFactsButKeepsTheDesksLink) {
  IndexedTicket ticket;
  ticket.id = "QD-AAAA";
  ticket.macOSVersion = "14.4 <!channel>";
  ticket.hostDaws = {"Logic & <https://evil.example|LUNA>"};
  ticket.crashReports = 2;
  ticket.quorvelCrashes = 1;
  const nlohmann::json body =
      nlohmann::json::parse(WebhookBody::slack(ticket, "https://desk.example"));
  const std::string text = body["text"];
  EXPECT_NE(text.find("<https://desk.example/tickets/QD-AAAA|QD-AAAA>"), std::string::npos) << text;
  EXPECT_NE(text.find("macOS 14.4 &lt;!channel&gt;"), std::string::npos) << text;
  EXPECT_NE(text.find("Logic &amp; &lt;https://evil.example|LUNA&gt;"), std::string::npos) << text;
  EXPECT_NE(text.find("Crash reports: 2 (1 in Quorvel)"), std::string::npos) << text;
  // Only the server's own link remains as markup.
  EXPECT_EQ(std::count(text.begin(), text.end(), '<'), 1);
}

TEST(WebhookOptionsTest, TakesHttpsReceiversAndAKeyFromAFileOnly) {
  TempHome home;
  const std::string keyFile = home.write("key", kKey + "\n");
  const std::string shortKey = home.write("short", "too short\n");
  using Raw = WebhookOptions::RawOptions;
  WebhookSettings parsed;
  ASSERT_EQ(WebhookOptions::parse({{"--webhook", "https://help.example/hook"},
                                   {"--webhook", "https://chat.example/x"},
                                   {"--webhook-secret-file", keyFile},
                                   {"--webhook-format", "slack"},
                                   {"--desk-url", "https://desk.example"}},
                                  parsed),
            "");
  EXPECT_EQ(parsed.urls.size(), 2U);
  EXPECT_EQ(parsed.key, kKey);
  EXPECT_EQ(parsed.format, WebhookSettings::Format::slack);

  const std::vector<std::pair<Raw, std::string>> refused = {
      {{{"--webhook", "http://help.example/hook"}, {"--webhook-secret-file", keyFile}}, "https"},
      {{{"--webhook", "https://help.example/hook"}}, "needs --webhook-secret-file"},
      {{{"--webhook-secret-file", keyFile}}, "needs --webhook"},
      {{{"--webhook", "https://h.example/"}, {"--webhook-secret-file", shortKey}}, "shorter"},
      {{{"--webhook", "https://h.example/"}, {"--webhook-secret-file", home.root() + "/none"}},
       "cannot read"},
      {{{"--webhook", "https://h.example/"},
        {"--webhook-secret-file", keyFile},
        {"--webhook-format", "xml"}},
       "--webhook-format"},
      {{{"--webhook", "https://h.example/"},
        {"--webhook-secret-file", keyFile},
        {"--desk-url", "javascript:alert(1)"}},
       "--desk-url"},
  };
  for (const auto& [options, said] : refused) {
    WebhookSettings settings;
    const std::string error = WebhookOptions::parse(options, settings);
    EXPECT_NE(error.find(said), std::string::npos) << said << ": " << error;
  }
  WebhookSettings none;
  EXPECT_EQ(WebhookOptions::parse({}, none), "");
  EXPECT_FALSE(none.enabled());
}

}  // namespace
