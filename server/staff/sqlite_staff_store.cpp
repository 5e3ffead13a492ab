#include "server/staff/sqlite_staff_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "server/staff/staff_limits.h"
#include "server/staff/staff_rows.h"
#include "server/staff/staff_schema.h"

namespace {

using StaffRows::guarded;
using StaffRows::kAccountKind;
using StaffRows::kAddressKind;
using StaffRows::kTokenBytes;

// The file holds password hashes and session digests: created 0600 before SQLite opens it (its
// journal files take the same mode), and narrowed to 0600 if it was made wider by hand.
const std::string& privateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw StaffStoreError("cannot open " + path + ": " + std::strerror(errno));
  const int changed = ::fchmod(fd, 0600);
  const int error = errno;
  ::close(fd);
  if (changed != 0)
    throw StaffStoreError("cannot make " + path + " private: " + std::strerror(error));
  return path;
}

}  // namespace

SqliteStaffStore::SqliteStaffStore(const std::string& path, StaffStoreOptions options) try
    : options_(options), database_(privateFile(path), true) {
  database_.execute("PRAGMA journal_mode = WAL");
  // Accounts and hand-offs cannot be rebuilt: every commit reaches the disk.
  database_.execute("PRAGMA synchronous = FULL");
  database_.execute("PRAGMA foreign_keys = ON");
  StaffSchema::migrate(database_);
} catch (const TicketIndexError& failure) {
  throw StaffStoreError(failure.what());
}

bool SqliteStaffStore::addAccount(const std::string& name, const std::string& password,
                                  std::int64_t now) {
  StaffLimits::checkName(name);
  StaffLimits::checkPassword(password);
  const std::string hash = StaffSecrets::hashPassword(password, options_.passwordCost);
  return guarded([&] {
    const std::lock_guard lock(mutex_);
    Sqlite::Statement insert(database_,
                             "INSERT INTO accounts (name, password_hash, created) "
                             "VALUES (:name, :hash, :now) ON CONFLICT (name) DO NOTHING");
    insert.bind(":name", name).bind(":hash", hash).bind(":now", now).step();
    return sqlite3_changes(database_.handle()) == 1;
  });
}

bool SqliteStaffStore::disableAccount(const std::string& name) {
  return guarded([&] {
    const std::lock_guard lock(mutex_);
    Sqlite::Transaction transaction(database_);
    Sqlite::Statement disable(database_, "UPDATE accounts SET disabled = 1 WHERE name = :name");
    disable.bind(":name", name).step();
    const bool found = sqlite3_changes(database_.handle()) == 1;
    Sqlite::Statement end(database_, "DELETE FROM sessions WHERE account = :name");
    end.bind(":name", name).step();
    transaction.commit();
    return found;
  });
}

std::vector<StaffAccount> SqliteStaffStore::accounts() {
  return guarded([&] {
    const std::lock_guard lock(mutex_);
    Sqlite::Statement list(
        database_, "SELECT name, disabled, created, last_sign_in FROM accounts ORDER BY name");
    std::vector<StaffAccount> found;
    while (list.step()) {
      found.push_back({list.text(0), list.integer(1) != 0, list.integer(2), list.integer(3)});
    }
    return found;
  });
}

std::optional<SqliteStaffStore::Account> SqliteStaffStore::findAccount(const std::string& name) {
  Sqlite::Statement find(database_,
                         "SELECT password_hash, disabled FROM accounts WHERE name = :name");
  find.bind(":name", name);
  if (!find.step()) return std::nullopt;
  return Account{find.text(0), find.integer(1) != 0};
}

std::int64_t SqliteStaffStore::throttledFor(const std::string& kind, const std::string& key,
                                            int limit, std::int64_t now) {
  Sqlite::Statement find(database_,
                         "SELECT window_start, failures FROM sign_in_failures "
                         "WHERE kind = :kind AND key = :key");
  find.bind(":kind", kind).bind(":key", key);
  if (!find.step()) return 0;
  const std::int64_t windowEnd = find.integer(0) + options_.throttleWindow.count();
  if (now >= windowEnd || find.integer(1) < limit) return 0;
  return windowEnd - now;
}

void SqliteStaffStore::countFailure(const std::string& kind, const std::string& key,
                                    std::int64_t now) {
  // A window that has passed starts again at this failure.
  Sqlite::Statement count(database_,
                          "INSERT INTO sign_in_failures (kind, key, window_start, failures) "
                          "VALUES (:kind, :key, :now, 1) ON CONFLICT (kind, key) DO UPDATE SET "
                          "failures = CASE WHEN window_start + :window <= :now THEN 1 "
                          "ELSE failures + 1 END, "
                          "window_start = CASE WHEN window_start + :window <= :now THEN :now "
                          "ELSE window_start END");
  count.bind(":kind", kind)
      .bind(":key", key)
      .bind(":now", now)
      .bind(":window", static_cast<std::int64_t>(options_.throttleWindow.count()))
      .step();
}

void SqliteStaffStore::purge(std::int64_t now) {
  Sqlite::Statement failures(database_,
                             "DELETE FROM sign_in_failures WHERE window_start + :window <= :now");
  failures.bind(":window", static_cast<std::int64_t>(options_.throttleWindow.count()))
      .bind(":now", now)
      .step();
  Sqlite::Statement sessions(
      database_, "DELETE FROM sessions WHERE last_seen + :idle < :now OR created + :life < :now");
  sessions.bind(":idle", static_cast<std::int64_t>(options_.idleTimeout.count()))
      .bind(":life", static_cast<std::int64_t>(options_.absoluteLifetime.count()))
      .bind(":now", now)
      .step();
}

OpenedSession SqliteStaffStore::openSession(const std::string& name, std::int64_t now) {
  OpenedSession opened{StaffSecrets::randomHex(kTokenBytes),
                       {name, StaffSecrets::randomHex(kTokenBytes), now, now}};
  Sqlite::Statement insert(database_,
                           "INSERT INTO sessions (token_hash, account, csrf_token, created, "
                           "last_seen) VALUES (:hash, :name, :csrf, :now, :now)");
  insert.bind(":hash", StaffSecrets::sha256Hex(opened.token))
      .bind(":name", name)
      .bind(":csrf", opened.session.csrfToken)
      .bind(":now", now)
      .step();
  return opened;
}

SignInOutcome SqliteStaffStore::signIn(const std::string& name, const std::string& password,
                                       const std::string& address, std::int64_t now) {
  return guarded([&] {
    // Sign-ins go one at a time, so that each guess is counted before the next is weighed; the
    // password's hash is checked outside the store's own lock, so that the pages of staff who
    // are signed in never wait behind it (a stream of wrong guesses would stall them).
    const std::lock_guard signingIn(signInMutex_);
    std::unique_lock lock(mutex_);
    return signInLocked(name, password, address, now, lock);
  });
}

SignInOutcome SqliteStaffStore::signInLocked(const std::string& name, const std::string& password,
                                             const std::string& address, std::int64_t now,
                                             std::unique_lock<std::mutex>& lock) {
  purge(now);
  const std::string accountKey = StaffRows::accountKey(name);
  const std::string addressKey = StaffRows::addressKey(address);
  const std::int64_t wait =
      std::max(throttledFor(kAccountKind, accountKey, options_.failuresPerAccount, now),
               throttledFor(kAddressKind, addressKey, options_.failuresPerAddress, now));
  std::optional<Account> account = accountKey.empty() ? std::nullopt : findAccount(accountKey);
  const std::string known = account ? accountKey : std::string();
  if (wait > 0) {
    recordLocked({now, known, "sign-in-refused", "", "throttled", addressKey});
    return SignInRefused{SignInRefused::Reason::throttled, wait};
  }

  // Made at the first sign-in rather than at opening, so that the `user` subcommand does not
  // pay for it; every name's first sign-in pays alike.
  if (dummyHash_.empty()) {
    dummyHash_ =
        StaffSecrets::hashPassword(StaffSecrets::randomHex(kTokenBytes), options_.passwordCost);
  }
  const std::string hash = account ? account->passwordHash : dummyHash_;
  lock.unlock();
  const bool passwordRight = StaffSecrets::verifyPassword(hash, password);
  lock.lock();
  // The account as it is now: it may have been disabled, or its password changed, meanwhile.
  account = accountKey.empty() ? std::nullopt : findAccount(accountKey);
  if (account && account->passwordHash != hash) account.reset();
  if (!account || account->disabled || !passwordRight ||
      password.size() > StaffLimits::kPasswordMaximum) {
    Sqlite::Transaction transaction(database_);
    countFailure(kAccountKind, accountKey, now);
    countFailure(kAddressKind, addressKey, now);
    recordLocked({now, known, "sign-in-refused", "",
                  account && account->disabled ? "account disabled" : "wrong name or password",
                  addressKey});
    transaction.commit();
    return SignInRefused{};
  }

  Sqlite::Transaction transaction(database_);
  Sqlite::Statement clear(database_,
                          "DELETE FROM sign_in_failures WHERE kind = :kind AND key = :key");
  clear.bind(":kind", kAccountKind).bind(":key", accountKey).step();
  Sqlite::Statement signedIn(database_,
                             "UPDATE accounts SET last_sign_in = :now WHERE name = :name");
  signedIn.bind(":now", now).bind(":name", accountKey).step();
  if (StaffSecrets::needsRehash(account->passwordHash, options_.passwordCost)) {
    Sqlite::Statement rehash(database_,
                             "UPDATE accounts SET password_hash = :hash WHERE name = :name");
    rehash.bind(":hash", StaffSecrets::hashPassword(password, options_.passwordCost))
        .bind(":name", accountKey)
        .step();
  }
  OpenedSession opened = openSession(accountKey, now);
  recordLocked({now, accountKey, "sign-in", "", "", addressKey});
  transaction.commit();
  return opened;
}

std::optional<StaffSession> SqliteStaffStore::session(const std::string& token, std::int64_t now) {
  if (!StaffRows::wellFormedToken(token)) return std::nullopt;
  const std::string hash = StaffSecrets::sha256Hex(token);
  return guarded([&]() -> std::optional<StaffSession> {
    const std::lock_guard lock(mutex_);
    Sqlite::Statement find(database_,
                           "SELECT s.account, s.csrf_token, s.created, s.last_seen, a.disabled "
                           "FROM sessions s JOIN accounts a ON a.name = s.account "
                           "WHERE s.token_hash = :hash");
    find.bind(":hash", hash);
    if (!find.step()) return std::nullopt;
    StaffSession found{find.text(0), find.text(1), find.integer(2), find.integer(3)};
    const bool disabled = find.integer(4) != 0;
    find.reset();
    const bool idle = now - found.lastSeen > options_.idleTimeout.count();
    const bool old = now - found.created > options_.absoluteLifetime.count();
    if (disabled || idle || old) {
      Sqlite::Statement end(database_, "DELETE FROM sessions WHERE token_hash = :hash");
      end.bind(":hash", hash).step();
      return std::nullopt;
    }
    // A clock that steps back never shortens the idle time already granted.
    found.lastSeen = std::max(found.lastSeen, now);
    Sqlite::Statement renew(database_,
                            "UPDATE sessions SET last_seen = :now WHERE token_hash = :hash");
    renew.bind(":now", found.lastSeen).bind(":hash", hash).step();
    return found;
  });
}

void SqliteStaffStore::signOut(const std::string& token) {
  if (!StaffRows::wellFormedToken(token)) return;
  const std::string hash = StaffSecrets::sha256Hex(token);
  guarded([&] {
    const std::lock_guard lock(mutex_);
    Sqlite::Statement end(database_, "DELETE FROM sessions WHERE token_hash = :hash");
    end.bind(":hash", hash).step();
  });
}

TicketHandoff SqliteStaffStore::handoff(const std::string& ticket) {
  return guarded([&] {
    const std::lock_guard lock(mutex_);
    Sqlite::Statement find(database_,
                           "SELECT status, assignee, note, case_link, updated, updated_by "
                           "FROM handoffs WHERE ticket = :ticket");
    find.bind(":ticket", ticket);
    TicketHandoff found;
    found.ticket = ticket;
    if (!find.step()) return found;
    found.status = StaffRows::statusFrom(find.integer(0));
    found.assignee = find.text(1);
    found.note = find.text(2);
    found.caseLink = find.text(3);
    found.updated = find.integer(4);
    found.updatedBy = find.text(5);
    return found;
  });
}

void SqliteStaffStore::setHandoff(const TicketHandoff& handoff) {
  StaffLimits::checkHandoff(handoff);
  if (!handoff.updatedBy.empty()) StaffLimits::checkName(handoff.updatedBy);
  guarded([&] {
    const std::lock_guard lock(mutex_);
    Sqlite::Statement put(
        database_,
        "INSERT OR REPLACE INTO handoffs (ticket, status, assignee, note, case_link, updated, "
        "updated_by) VALUES (:ticket, :status, :assignee, :note, :link, :updated, :by)");
    put.bind(":ticket", handoff.ticket)
        .bind(":status", StaffRows::statusValue(handoff.status))
        .bind(":assignee", handoff.assignee)
        .bind(":note", handoff.note)
        .bind(":link", handoff.caseLink)
        .bind(":updated", handoff.updated)
        .bind(":by", handoff.updatedBy)
        .step();
  });
}

void SqliteStaffStore::forgetTicket(const std::string& ticket) {
  guarded([&] {
    const std::lock_guard lock(mutex_);
    Sqlite::Statement forget(database_, "DELETE FROM handoffs WHERE ticket = :ticket");
    forget.bind(":ticket", ticket).step();
  });
}

void SqliteStaffStore::record(const AuditEvent& event) {
  guarded([&] {
    const std::lock_guard lock(mutex_);
    recordLocked(event);
  });
}

void SqliteStaffStore::recordLocked(const AuditEvent& event) {
  const AuditEvent cut = StaffRows::bounded(event);
  Sqlite::Statement insert(database_,
                           "INSERT INTO audit (at, account, action, ticket, detail, address) "
                           "VALUES (:at, :account, :action, :ticket, :detail, :address)");
  insert.bind(":at", cut.at)
      .bind(":account", cut.account)
      .bind(":action", cut.action)
      .bind(":ticket", cut.ticket)
      .bind(":detail", cut.detail)
      .bind(":address", cut.address)
      .step();
}

std::vector<AuditEvent> SqliteStaffStore::audit(const std::string& ticket, std::size_t limit,
                                                std::size_t offset) {
  return guarded([&] {
    const std::lock_guard lock(mutex_);
    Sqlite::Statement list(database_,
                           ticket.empty()
                               ? "SELECT at, account, action, ticket, detail, address FROM audit "
                                 "ORDER BY at DESC, event_key DESC LIMIT :limit OFFSET :offset"
                               : "SELECT at, account, action, ticket, detail, address FROM audit "
                                 "WHERE ticket = :ticket ORDER BY at DESC, event_key DESC LIMIT "
                                 ":limit OFFSET :offset");
    if (!ticket.empty()) list.bind(":ticket", ticket);
    list.bind(":limit", static_cast<std::int64_t>(std::min(limit, StaffRows::kAuditPageLimit)))
        .bind(":offset", static_cast<std::int64_t>(std::min(offset, StaffRows::kAuditOffsetLimit)));
    std::vector<AuditEvent> events;
    while (list.step()) {
      events.push_back(
          {list.integer(0), list.text(1), list.text(2), list.text(3), list.text(4), list.text(5)});
    }
    return events;
  });
}

std::string sqliteStaffStorePath(const std::string& dataFolder) {
  return dataFolder + "/staff.sqlite3";
}

std::unique_ptr<StaffStore> openSqliteStaffStore(const std::string& dataFolder,
                                                 StaffStoreOptions options) {
  return std::make_unique<SqliteStaffStore>(sqliteStaffStorePath(dataFolder), options);
}
