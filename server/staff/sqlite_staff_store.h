#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "server/index/sqlite_handles.h"
#include "server/staff/staff_store.h"
#include "server/staff/staff_store_options.h"

// The embedded staff store: one SQLite file in the data folder (not the index's, which is
// rebuilt from the tickets and would lose the accounts), mode 0600, in WAL mode so that the
// `user` subcommand can add an account beside the running server.
class SqliteStaffStore final : public StaffStore {
 public:
  // Opens, or creates, the file at `path` and brings its schema up to date. Raises
  // StaffStoreError when it cannot, or when the file is of a later version.
  SqliteStaffStore(const std::string& path, StaffStoreOptions options);

  bool addAccount(const std::string& name, const std::string& password, std::int64_t now) override;
  bool disableAccount(const std::string& name) override;
  std::vector<StaffAccount> accounts() override;

  SignInOutcome signIn(const std::string& name, const std::string& password,
                       const std::string& address, std::int64_t now) override;
  std::optional<StaffSession> session(const std::string& token, std::int64_t now) override;
  void signOut(const std::string& token) override;

  TicketHandoff handoff(const std::string& ticket) override;
  void setHandoff(const TicketHandoff& handoff) override;
  void forgetTicket(const std::string& ticket) override;

  void record(const AuditEvent& event) override;
  std::vector<AuditEvent> audit(const std::string& ticket, std::size_t limit,
                                std::size_t offset) override;

 private:
  struct Account {
    std::string passwordHash;
    bool disabled = false;
  };
  std::optional<Account> findAccount(const std::string& name);
  std::int64_t throttledFor(const std::string& kind, const std::string& key, int limit,
                            std::int64_t now);
  void countFailure(const std::string& kind, const std::string& key, std::int64_t now);
  void purge(std::int64_t now);
  OpenedSession openSession(const std::string& name, std::int64_t now);
  void recordLocked(const AuditEvent& event);
  SignInOutcome signInLocked(const std::string& name, const std::string& password,
                             const std::string& address, std::int64_t now,
                             std::unique_lock<std::mutex>& lock);

  StaffStoreOptions options_;
  // Verified against when the name is unknown, so that a wrong name costs what a wrong password
  // costs and the time of an answer does not tell which names exist.
  std::string dummyHash_;
  // One connection, used by one thread at a time, as the index does.
  std::mutex mutex_;
  // Held for a whole sign-in, taken before mutex_.
  std::mutex signInMutex_;
  Sqlite::Database database_;
};

// "DATA/staff.sqlite3"
std::string sqliteStaffStorePath(const std::string& dataFolder);

std::unique_ptr<StaffStore> openSqliteStaffStore(const std::string& dataFolder,
                                                 StaffStoreOptions options = {});
