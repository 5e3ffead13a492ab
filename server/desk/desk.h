#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/desk/page_templates.h"
#include "server/index/crash_groups.h"
#include "server/index/ticket_index.h"
#include "server/ingest_settings.h"
#include "server/staff/staff_store.h"
#include "server/webhook/webhook_deliveries.h"

// How the desk's listener serves.
struct DeskSettings {
  std::string address = "127.0.0.1";  // an internal address: the desk is for staff only
  int port = 0;                       // 0: the system picks a free port
  std::string certificateFile;        // PEM
  std::string keyFile;                // PEM
  std::string dataFolder;             // the ingest server's: tickets are read, never written
  // Where the archives are kept when not in the data folder (an object store).
  std::shared_ptr<ArchiveStorage> archives;
  // Where the records and results are kept: the data folder's when none is given.
  std::shared_ptr<RecordStorage> records;
  ConnectionLimits limits;
  // Seconds since 1970 UTC; the system's clock when empty (tests choose theirs).
  std::function<std::int64_t()> clock;
};

// What the desk's pages read and write, through one interface each. `webhooks` and
// `crashGroups` are optional: without one the desk has no deliveries or no crash pages.
struct DeskParts {
  TicketIndex& index;
  StaffStore& staff;
  WebhookDeliveries* webhooks = nullptr;
  CrashGroups* crashGroups = nullptr;
};

// One request as a page handler sees it, once the routes table's checks have passed.
struct DeskRequest {
  const httplib::Request& http;
  std::vector<std::string> captured;    // the path's {placeholders}, in order
  std::optional<StaffSession> session;  // present on every route that needs one
  std::string sessionToken;
  std::int64_t now = 0;
  // A form field or query parameter: empty when absent.
  std::string field(const std::string& name) const;
  // Whether the form or query has the field at all, empty or not.
  bool hasField(const std::string& name) const;
};

// What every handler shares.
struct Desk {
  const DeskSettings& settings;
  DeskParts parts;
  // The server's log, for what staff are not shown (why a store failed).
  std::function<void(std::string_view)> log;

  // Records the event through the staff store, with the request's account and address.
  void audit(const DeskRequest& request, std::string action, std::string ticket,
             std::string detail) const;
  // Whether a canonical ticket's archive is kept: empty when it is, Kind::missing when not.
  StoreOutcome archiveKept(const std::string& ticket) const;
  // A canonical ticket's archive as a local file for zip reading (a private copy while the
  // archive is in an object store, removed once the last holder lets go); nothing when it is
  // missing or cannot be had, and `failure` says which.
  std::shared_ptr<const LocalArchive> localArchive(const std::string& ticket,
                                                   StoreFailure& failure) const;
  std::shared_ptr<const LocalArchive> localArchive(const std::string& ticket) const;
};

// Answers of every handler: a page in the layout, a short page saying what went wrong, a
// redirect after a form.
namespace DeskReply {

void page(httplib::Response& response, const DeskRequest& request, int status,
          std::string_view name, PageTemplates::Data data);
void problem(httplib::Response& response, const std::optional<StaffSession>& session, int status,
             std::string_view title, std::string_view message);
void redirect(httplib::Response& response, const std::string& location);

}  // namespace DeskReply

// Percent-encoding for a value placed in a URL's query.
std::string queryEncoded(std::string_view value);

// A positive page number from a query field ("1" when empty); nothing when it is not one.
std::optional<std::size_t> pageNumber(const std::string& field);
