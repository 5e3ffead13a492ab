#include "tests/server/desk/desk_fixture.h"

#include <filesystem>
#include <regex>

#include "server/desk/desk_cookies.h"
#include "server/index/indexed_ticket.h"
#include "server/index/sqlite_crash_groups.h"
#include "server/index/sqlite_index.h"
#include "server/staff/sqlite_staff_store.h"
#include "server/staff/staff_secrets.h"
#include "server/ticket_id.h"
#include "server/ticket_record.h"

DeskTest::DeskTest(bool webhooks) : password(DeskCookies::randomToken()) {
  std::filesystem::create_directories(dataFolder);
  index = openSqliteIndex(dataFolder);
  crashGroups = std::make_unique<SqliteCrashGroups>(sqliteIndexPath(dataFolder));
  // The real store, its password hashing at the cheapest cost it allows: the tests sign in often.
  StaffStoreOptions options;
  options.passwordCost = StaffSecrets::minimumCost();
  staff = openSqliteStaffStore(dataFolder, options);
  staff->addAccount("ada", password, now);
  staff->addAccount("grace", password, now);
  DeskSettings settings;
  settings.address = "127.0.0.1";
  settings.port = 0;
  settings.certificateFile = certificate.certificateFile;
  settings.keyFile = certificate.keyFile;
  settings.dataFolder = dataFolder;
  settings.clock = [this] { return now.load(); };
  desk = std::make_unique<DeskServer>(
      std::move(settings),
      DeskParts{*index, *staff, webhooks ? &deliveries : nullptr, crashGroups.get()},
      [this](std::string_view line) {
        const std::lock_guard guard(logLock_);
        log_.emplace_back(line);
      });
  if (const std::string error = desk->bind(); !error.empty()) throw std::runtime_error(error);
  thread = std::thread([this] { desk->run(); });
}

DeskTest::~DeskTest() {
  // The join waits for run() to return, so stop comes first. Without the join, the log callback
  // could outlive `log_` and its lock.
  desk->stop();
  thread.join();
}

std::vector<WebhookDelivery> DeskTest::Deliveries::forTicket(const std::string& ticket) {
  std::vector<WebhookDelivery> found;
  for (const WebhookDelivery& delivery : all) {
    if (delivery.ticket == ticket) found.push_back(delivery);
  }
  return found;
}

std::vector<std::string> DeskTest::logLines() const {
  const std::lock_guard guard(logLock_);
  return log_;
}

std::unique_ptr<httplib::SSLClient> deskClient(int port, const std::string& caFile) {
  auto https = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  https->set_ca_cert_path(caFile.c_str());
  https->enable_server_certificate_verification(true);
  https->set_connection_timeout(std::chrono::seconds(5));
  https->set_read_timeout(std::chrono::seconds(20));
  return https;
}

std::unique_ptr<httplib::SSLClient> DeskTest::client() {
  return deskClient(desk->port(), certificate.certificateFile);
}

// Each request has a new client, so no cookie carries over, and redirects come back unfollowed.
httplib::Result DeskTest::get(const std::string& target, const std::string& cookie) {
  httplib::Headers headers;
  if (!cookie.empty()) headers.emplace("Cookie", cookie);
  return client()->Get(target, headers);
}

httplib::Result DeskTest::post(const std::string& target, const httplib::Params& form,
                               const std::string& cookie) {
  httplib::Headers headers;
  if (!cookie.empty()) headers.emplace("Cookie", cookie);
  return client()->Post(target, headers, form);
}

DeskTest::Session DeskTest::signIn(const std::string& name) {
  const httplib::Result form = get("/login");
  EXPECT_TRUE(form && form->status == 200);
  if (!form) return {};
  const std::string signInCookie = "qd_sign_in=" + cookieSet(*form, "qd_sign_in");
  const httplib::Result signedIn =
      post("/login", {{"user", name}, {"password", password}, {"csrf", csrfField(form->body)}},
           signInCookie);
  EXPECT_TRUE(signedIn && signedIn->status == 303);
  if (!signedIn) return {};
  Session session{"qd_session=" + cookieSet(*signedIn, "qd_session"), {}};
  const httplib::Result page = get("/tickets", session.cookie);
  EXPECT_TRUE(page && page->status == 200);
  if (page) session.csrf = csrfField(page->body);
  return session;
}

std::string DeskTest::addTicket(const SampleTicket& sample) {
  const std::string ticket = storeTicket(dataFolder, sample);
  const std::optional<IndexedTicket> indexed = IndexedTickets::fromFolder(dataFolder, ticket);
  if (!indexed) throw std::runtime_error("the sample ticket does not index");
  index->put(*indexed);
  return ticket;
}

std::string DeskTest::addArchive(const std::string& zipBytes) {
  const std::string ticket = TicketId::make();
  const std::string archive = dataFolder + "/" + ticket + ".zip";
  writeFile(archive, zipBytes);
  const TicketRecord::Reception reception{.ticket = ticket,
                                          .receivedUtc = "2026-05-08T12:00:00Z",
                                          .size = zipBytes.size(),
                                          .sha256 = std::string(64, '0'),
                                          .clientAddress = "127.0.0.1",
                                          .userAgent = "QuorvelDiagnostics/1.0.0",
                                          .tokenFingerprint = ""};
  // The archive is already on disk, as the facts are read from it.
  writeFile(
      dataFolder + "/" + ticket + ".json",
      TicketRecord::text(TicketRecord::make(reception, TicketRecord::factsFromArchive(archive))));
  // Unlike addTicket, an archive that does not index is no error: its files stay and its ticket is
  // returned.
  if (const std::optional<IndexedTicket> indexed = IndexedTickets::fromFolder(dataFolder, ticket)) {
    index->put(*indexed);
  }
  return ticket;
}

std::vector<AuditEvent> DeskTest::auditOf(const std::string& ticket) {
  return staff->audit(ticket, 1000, 0);
}

std::string cookieSet(const httplib::Response& response, const std::string& name) {
  const std::size_t count = response.get_header_value_count("Set-Cookie");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string header = response.get_header_value("Set-Cookie", i);
    // The "=" keeps a longer cookie name with the same beginning from matching.
    if (!header.starts_with(name + "=")) continue;
    const std::size_t end = header.find(';');
    // For "qd_session=abc; Path=/" the value starts at 11 and the semicolon is at 14, so the
    // length is 14 - 10 - 1 = 3. With no semicolon, substr stops at the end.
    return header.substr(name.size() + 1, end - name.size() - 1);
  }
  return {};
}

std::string csrfField(const std::string& page) {
  static const std::regex field(R"re(name="csrf" value="([0-9a-f]*)")re");
  std::smatch match;
  return std::regex_search(page, match, field) ? match[1].str() : std::string();
}
