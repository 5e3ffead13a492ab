#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "server/desk/desk_cookies.h"
#include "server/staff/sqlite_staff_store.h"
#include "server/staff/staff_secrets.h"
#include "tests/server/desk/desk_fixture.h"
#include "tests/server/index/ticket_fixture.h"
#include "tests/support/loopback/server_process.h"
#include "tests/support/loopback/test_certificate.h"
#include "tests/support/object_store/swift_s3_server.h"
#include "tests/support/temp_home.h"

namespace {

std::string sha256Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return {reinterpret_cast<const char*>(digest), size};
}

// The server binary as an operator runs it with --store: its archives in a real S3 server's
// bucket, its records and index in the data folder, stopped and started again in between.
class DeskObjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!swift.unavailable().empty()) GTEST_SKIP() << swift.unavailable();
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    StaffStoreOptions options;
    options.passwordCost = StaffSecrets::minimumCost();
    openSqliteStaffStore(data, options)->addAccount("ada", password, 1778241600);
    std::ofstream(credentials) << "AWS_ACCESS_KEY_ID=" << SwiftS3Server::kAccessKey
                               << "\nAWS_SECRET_ACCESS_KEY=" << SwiftS3Server::kSecretKey << "\n";
  }

  // The options that name the bucket, reached at `endpoint`.
  std::vector<std::string> storeOptions(const std::string& endpoint) const {
    return {"--data-dir",       data,
            "--store",          std::string("s3://") + SwiftS3Server::kBucket + "/tickets",
            "--s3-endpoint",    endpoint,
            "--s3-credentials", credentials};
  }

  std::vector<std::string> serveOptions() const {
    std::vector<std::string> args = {"--cert",      certificate.certificateFile,
                                     "--key",       certificate.keyFile,
                                     "--port",      "0",
                                     "--desk-port", "0"};
    const std::vector<std::string> store = storeOptions(swift.settings("tickets").endpoint);
    args.insert(args.end(), store.begin(), store.end());
    return args;
  }

  // What `list` prints, with the store at `endpoint`.
  std::string listed(const std::string& endpoint) {
    std::vector<std::string> args = {"list"};
    const std::vector<std::string> store = storeOptions(endpoint);
    args.insert(args.end(), store.begin(), store.end());
    ServerProcess list(QUORVEL_INGEST_SERVER, args, home.root() + "/list.err");
    const std::string out = list.rest();
    EXPECT_EQ(list.exitStatus(std::chrono::seconds(60)), 0);
    return out;
  }

  TempHome home;
  SwiftS3Server swift{home.makeFolder("swift")};
  TestCertificate certificate = makeTestCertificate(home.root(), "server");
  std::string data = home.root() + "/data";
  std::string credentials = home.root() + "/s3.env";
  std::string password = DeskCookies::randomToken();
};

TEST_F(DeskObjectStoreTest, AStoredTicketOutlivesRestartsAndListsAndIsReadOnTheDesk) {
  const std::string archive = bundleArchive({});
  std::string ticket;
  {
    ServerProcess server(QUORVEL_INGEST_SERVER, serveOptions(), home.root() + "/first.err");
    const int uploadPort = std::atoi(server.line().c_str());
    ASSERT_GT(uploadPort, 0);
    const httplib::Result stored =
        deskClient(uploadPort, certificate.certificateFile)
            ->Post("/upload",
                   httplib::MultipartFormDataItems{{"file", archive, "b.zip", "application/zip"}});
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->status, 200) << stored->body;
    ticket = nlohmann::json::parse(stored->body).at("ticketId");
    server.signal(SIGTERM);
    ASSERT_EQ(server.exitStatus(std::chrono::seconds(30)), 0);
  }
  // A list catches the index up first, and with the store down too the ticket stays.
  EXPECT_NE(listed(swift.settings("tickets").endpoint).find(ticket), std::string::npos);
  EXPECT_NE(listed(unreachableStore().endpoint).find(ticket), std::string::npos);

  ServerProcess server(QUORVEL_INGEST_SERVER, serveOptions(), home.root() + "/second.err");
  ASSERT_GT(std::atoi(server.line().c_str()), 0);
  const int deskPort = std::atoi(server.line().c_str());
  ASSERT_GT(deskPort, 0);
  const auto desk = deskClient(deskPort, certificate.certificateFile);
  const httplib::Result form = desk->Get("/login");
  ASSERT_TRUE(form);
  const httplib::Result signedIn = desk->Post(
      "/login", {{"Cookie", "qd_sign_in=" + cookieSet(*form, "qd_sign_in")}},
      httplib::Params{{"user", "ada"}, {"password", password}, {"csrf", csrfField(form->body)}});
  ASSERT_TRUE(signedIn);
  ASSERT_EQ(signedIn->status, 303);
  const httplib::Headers cookie = {{"Cookie", "qd_session=" + cookieSet(*signedIn, "qd_session")}};

  const httplib::Result list = desk->Get("/tickets", cookie);
  ASSERT_TRUE(list);
  EXPECT_NE(list->body.find("<a href=\"/tickets/" + ticket + "\">"), std::string::npos);
  const httplib::Result page = desk->Get("/tickets/" + ticket, cookie);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  std::smatch file;
  const std::regex summaryLink("<a href=\"(/tickets/" + ticket +
                               "/files/[0-9]+)\">[^<]*SUMMARY.md</a>");
  ASSERT_TRUE(std::regex_search(page->body, file, summaryLink)) << page->body;
  const httplib::Result view = desk->Get(file[1].str(), cookie);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->status, 200);
  EXPECT_NE(view->body.find("Logic freezes when I open Quorvel"), std::string::npos);
  const httplib::Result download = desk->Get("/tickets/" + ticket + "/archive", cookie);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(sha256Of(download->body), sha256Of(archive));
  EXPECT_TRUE(std::filesystem::is_empty(home.tmp())) << "a local copy outlived its request";

  server.signal(SIGTERM);
  EXPECT_EQ(server.exitStatus(std::chrono::seconds(30)), 0);
}

}  // namespace
