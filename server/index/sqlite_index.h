#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "server/index/sqlite_handles.h"
#include "server/index/ticket_index.h"
#include "server/object_store/archive_storage.h"

// The embedded index: one SQLite file in the data folder, in WAL mode so that a reader (a
// subcommand beside the running server) never waits for a writer.
class SqliteIndex final : public TicketIndex {
 public:
  // Opens, or creates, the file at `path` and brings its schema up to date. Raises
  // TicketIndexError when the file cannot be opened, is not an index, or fails SQLite's
  // quick check.
  explicit SqliteIndex(const std::string& path);

  void put(const IndexedTicket& ticket) override;
  bool remove(const std::string& id) override;
  std::optional<IndexedTicket> find(const std::string& id) override;
  TicketPage query(const TicketQuery& query) override;
  std::size_t count() override;
  std::vector<std::string> ids() override;

  // Puts every ticket in one transaction: what a rebuild does, thousands of times faster than
  // one transaction each.
  void putAll(std::span<const IndexedTicket> tickets);

  // The schema version the file was brought to when opened.
  int schemaVersion() const { return schemaVersion_; }

 private:
  void putOne(const IndexedTicket& ticket);
  Sqlite::Statement& cached(const std::string& sql);

  // One connection, used by one thread at a time: SQLite serialises a connection anyway, and
  // the cached statements are not safe to share.
  std::mutex mutex_;
  Sqlite::Database database_;
  int schemaVersion_;
  Sqlite::Statement remove_;
  Sqlite::Statement insert_;
  Sqlite::Statement insertTexts_;
  Sqlite::Statement find_;
  Sqlite::Statement count_;
  Sqlite::Statement ids_;
  // Query statements by their SQL, made from constant pieces only; a few dozen at most.
  std::map<std::string, Sqlite::Statement> queries_;
};

// "DATA/index.sqlite3"
std::string sqliteIndexPath(const std::string& dataFolder);

// The data folder's index, rebuilt from its records when the file is missing, damaged, or of
// a later schema; `rebuiltBecause`, when given, then says why (for the server's log). A busy
// or unwritable file is not rebuilt: that raises TicketIndexError, as does a rebuilt index
// that cannot be opened. `objectStore` is where the archives are when not in the folder.
std::unique_ptr<TicketIndex> openSqliteIndex(const std::string& dataFolder,
                                             std::string* rebuiltBecause = nullptr,
                                             ArchiveStorage* objectStore = nullptr);
