#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/desk/desk_server.h"
#include "server/index/crash_groups.h"
#include "server/index/ticket_index.h"
#include "server/staff/staff_store.h"
#include "tests/server/index/ticket_fixture.h"
#include "tests/support/loopback/test_certificate.h"
#include "tests/support/temp_home.h"

// The desk serving on 127.0.0.1 in this process, over a data folder of real tickets, the real
// SQLite index and a staff store, driven by an HTTPS client that trusts only the test's own
// certificate. The desk's clock is the test's.
class DeskTest : public ::testing::Test {
 protected:
  // With `webhooks`, the desk shows each ticket's deliveries from `deliveries`.
  explicit DeskTest(bool webhooks = false);
  ~DeskTest() override;

  struct Session {
    std::string cookie;  // "qd_session=..."
    std::string csrf;
  };

  httplib::Result get(const std::string& target, const std::string& cookie = {});
  httplib::Result post(const std::string& target, const httplib::Params& form,
                       const std::string& cookie = {});
  // Signs in through the form as a browser does; fails the test when it cannot.
  Session signIn(const std::string& name = "ada");
  // Stores the sample as the server does and puts it in the index; returns its ticket.
  std::string addTicket(const SampleTicket& sample);
  // Stores the archive's bytes as a ticket (record made by the server's code); its ticket.
  std::string addArchive(const std::string& zipBytes);
  std::vector<AuditEvent> auditOf(const std::string& ticket);

  TempHome home;
  TestCertificate certificate = makeTestCertificate(home.root(), "desk");
  std::string dataFolder = home.root() + "/data";
  std::string password;  // made for this test run
  std::atomic<std::int64_t> now{1778241600};
  struct Deliveries final : WebhookDeliveries {
    std::vector<WebhookDelivery> all;
    std::vector<WebhookDelivery> forTicket(const std::string& ticket) override;
  } deliveries;
  std::unique_ptr<TicketIndex> index;
  std::unique_ptr<StaffStore> staff;
  std::unique_ptr<CrashGroups> crashGroups;  // in the index's file, as the server keeps them
  std::unique_ptr<DeskServer> desk;
  std::vector<std::string> logLines() const;
  std::thread thread;

  std::unique_ptr<httplib::SSLClient> client();

 private:
  mutable std::mutex logLock_;
  std::vector<std::string> log_;
};

// A client of the desk at 127.0.0.1:port that trusts only the test's certificate, with the
// tests' bounded waits.
std::unique_ptr<httplib::SSLClient> deskClient(int port, const std::string& caFile);

// The value of the cookie `name` that the answer sets; empty when it sets none.
std::string cookieSet(const httplib::Response& response, const std::string& name);
// The value of the first hidden "csrf" field of a page.
std::string csrfField(const std::string& page);
