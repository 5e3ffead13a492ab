#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "server/postgres/postgres_connection.h"
#include "server/staff/staff_store.h"
#include "server/staff/staff_store_options.h"

// The staff store in the PostgreSQL database that servers behind one load balancer share
// (--database): a session opened through one server is good on every other, and the sign-in
// throttle counts the failures made through all of them. Each decision that two servers could
// race on is taken inside the database, under the rows' locks.
class PostgresStaffStore final : public StaffStore {
 public:
  // Connects to `url` and brings the staff tables up to date; raises StaffStoreError when the
  // database cannot be reached or holds a later version of them.
  PostgresStaffStore(const std::string& url, StaffStoreOptions options);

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
  std::int64_t lockThrottle(const char* kind, const std::string& key, int limit, std::int64_t now);
  void countFailure(const char* kind, const std::string& key, std::int64_t now);
  void purge(std::int64_t now);
  OpenedSession openSession(const std::string& name, std::int64_t now);
  void recordLocked(Postgres::Connection& connection, const AuditEvent& event);
  SignInOutcome signInLocked(const std::string& name, const std::string& password,
                             const std::string& address, std::int64_t now);
  const std::string& dummyHash();

  StaffStoreOptions options_;
  // Verified against when the name is unknown, so that a wrong name costs what a wrong password
  // costs; made at the first sign-in, so that the `user` subcommand does not pay for it.
  std::string dummyHash_;
  // One connection, used by one thread at a time, as libpq requires.
  std::mutex mutex_;
  Postgres::Connection connection_;
  // Sign-ins' own, held through a password's check (see signIn).
  std::mutex signInMutex_;
  Postgres::Connection signInConnection_;
};
