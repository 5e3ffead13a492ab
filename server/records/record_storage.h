#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/object_store/archive_storage.h"

// The two documents the server writes per ticket, beside its archive: the record made when the
// ticket came (QD-….json) and the symbolication result, made again whenever symbols arrive
// (QD-….symbols.json). Kept in the data folder, or in PostgreSQL for servers that share them.
enum class TicketDocument { record, symbolication };

// Where the tickets' records and symbolication results are kept. Failures are StoreFailures, as
// the archives' are: Kind::missing for a ticket without the document, Kind::unavailable when
// the database cannot be reached. Safe from several threads at once.
class RecordStorage {
 public:
  RecordStorage() = default;
  RecordStorage(const RecordStorage&) = delete;
  RecordStorage& operator=(const RecordStorage&) = delete;
  virtual ~RecordStorage() = default;

  // The record is on durable storage when this returns empty: the client is told its ticket
  // next. A record already there is never replaced. A result replaces the one before it.
  virtual StoreOutcome put(const std::string& ticket, TicketDocument document,
                           const std::string& text) = 0;
  // The document's text; nothing and `failure` set when it cannot be had. A document larger
  // than `limit` bytes is not one the server wrote, and reads as missing.
  virtual std::optional<std::string> get(const std::string& ticket, TicketDocument document,
                                         std::size_t limit, StoreFailure& failure) = 0;
  // Removes both documents; removing what is not there is no failure.
  virtual StoreOutcome remove(const std::string& ticket) = 0;
  // Every ticket that has the document, sorted; nothing and `failure` set when they cannot be
  // listed, which a caller must never read as "no tickets".
  virtual std::optional<std::vector<std::string>> tickets(TicketDocument document,
                                                          StoreFailure& failure) = 0;
  // Every ticket whose record was stored before `cutoff`, sorted: what retention removes. As
  // tickets(), a failure is never "none".
  virtual std::optional<std::vector<std::string>> recordedBefore(
      std::chrono::system_clock::time_point cutoff, StoreFailure& failure) = 0;
};

// "QD-….json" or "QD-….symbols.json": the document's name in a data folder.
std::string documentFileName(const std::string& ticket, TicketDocument document);

// The documents as the server has always kept them: files in the data folder.
std::unique_ptr<RecordStorage> folderRecords(const std::string& dataFolder);

// `chosen` when the process chose where the records are, else the data folder's: settings made
// without a choice (a test's, a subcommand's) keep the folder, as the server always did.
std::shared_ptr<RecordStorage> recordsOr(std::shared_ptr<RecordStorage> chosen,
                                         const std::string& dataFolder);
