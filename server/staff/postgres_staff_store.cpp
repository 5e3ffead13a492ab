#include "server/staff/postgres_staff_store.h"

#include <algorithm>

#include "server/staff/postgres_staff_schema.h"
#include "server/staff/staff_limits.h"
#include "server/staff/staff_rows.h"

namespace {

using StaffRows::guarded;
using StaffRows::kAccountKind;
using StaffRows::kAddressKind;
using StaffRows::kTokenBytes;

std::int64_t seconds(std::chrono::seconds value) {
  return static_cast<std::int64_t>(value.count());
}

}  // namespace

PostgresStaffStore::PostgresStaffStore(const std::string& url, StaffStoreOptions options) try
    : options_(options), connection_(url), signInConnection_(url) {
  PostgresMigrations::apply(connection_, PostgresStaffSchema::kStore,
                            PostgresStaffSchema::migrations());
} catch (const TicketIndexError& failure) {
  throw StaffStoreError(failure.what());
}

bool PostgresStaffStore::addAccount(const std::string& name, const std::string& password,
                                    std::int64_t now) {
  StaffLimits::checkName(name);
  StaffLimits::checkPassword(password);
  const std::string hash = StaffSecrets::hashPassword(password, options_.passwordCost);
  return guarded([&] {
    const std::lock_guard lock(mutex_);
    return connection_
               .execute(
                   "INSERT INTO staff_accounts (name, password_hash, created) "
                   "VALUES ($1, $2, $3) ON CONFLICT (name) DO NOTHING",
                   Postgres::Params().text(name).text(hash).integer(now))
               .changed() == 1;
  });
}

bool PostgresStaffStore::disableAccount(const std::string& name) {
  return guarded([&] {
    const std::lock_guard lock(mutex_);
    Postgres::Transaction transaction(connection_);
    const bool found = connection_
                           .execute("UPDATE staff_accounts SET disabled = true WHERE name = $1",
                                    Postgres::Params().text(name))
                           .changed() == 1;
    connection_.execute("DELETE FROM staff_sessions WHERE account = $1",
                        Postgres::Params().text(name));
    transaction.commit();
    return found;
  });
}

std::vector<StaffAccount> PostgresStaffStore::accounts() {
  return guarded([&] {
    const std::lock_guard lock(mutex_);
    const Postgres::Result rows = connection_.execute(
        "SELECT name, disabled, created, last_sign_in FROM staff_accounts ORDER BY name");
    std::vector<StaffAccount> found;
    for (std::size_t row = 0; row < rows.rows(); ++row) {
      found.push_back({rows.text(row, 0), rows.text(row, 1) == "t", rows.integer(row, 2),
                       rows.integer(row, 3)});
    }
    return found;
  });
}

std::optional<PostgresStaffStore::Account> PostgresStaffStore::findAccount(
    const std::string& name) {
  const Postgres::Result rows = signInConnection_.execute(
      "SELECT password_hash, disabled FROM staff_accounts WHERE name = $1",
      Postgres::Params().text(name));
  if (rows.rows() == 0) return std::nullopt;
  return Account{rows.text(0, 0), rows.text(0, 1) == "t"};
}

// Makes or takes the key's row, which locks it to the end of the sign-in's transaction: a
// second server's sign-in for the same account or address waits here and then reads the count
// this one leaves, so that the failures of racing guesses are all counted before the next is
// let through. A window that has passed starts again. Returns the seconds still to wait.
std::int64_t PostgresStaffStore::lockThrottle(const char* kind, const std::string& key, int limit,
                                              std::int64_t now) {
  const std::int64_t window = seconds(options_.throttleWindow);
  const Postgres::Result rows = signInConnection_.execute(
      "INSERT INTO staff_sign_in_failures AS f (kind, key, window_start, failures) "
      "VALUES ($1, $2, $3, 0) ON CONFLICT (kind, key) DO UPDATE SET "
      "failures = CASE WHEN f.window_start + $4 <= $3 THEN 0 ELSE f.failures END, "
      "window_start = CASE WHEN f.window_start + $4 <= $3 THEN $3 ELSE f.window_start END "
      "RETURNING window_start, failures",
      Postgres::Params().text(kind).text(key).integer(now).integer(window));
  const std::int64_t windowEnd = rows.integer(0, 0) + window;
  if (rows.integer(0, 1) < limit || now >= windowEnd) return 0;
  return windowEnd - now;
}

// The window begins at its first failure, not when the row was made to be locked.
void PostgresStaffStore::countFailure(const char* kind, const std::string& key, std::int64_t now) {
  signInConnection_.execute(
      "UPDATE staff_sign_in_failures SET failures = failures + 1, "
      "window_start = CASE WHEN failures = 0 THEN $3 ELSE window_start END "
      "WHERE kind = $1 AND key = $2",
      Postgres::Params().text(kind).text(key).integer(now));
}

void PostgresStaffStore::purge(std::int64_t now) {
  signInConnection_.execute(
      "DELETE FROM staff_sign_in_failures WHERE window_start + $1 <= $2",
      Postgres::Params().integer(seconds(options_.throttleWindow)).integer(now));
  signInConnection_.execute(
      "DELETE FROM staff_sessions WHERE last_seen + $1 < $3 OR created + $2 < $3",
      Postgres::Params()
          .integer(seconds(options_.idleTimeout))
          .integer(seconds(options_.absoluteLifetime))
          .integer(now));
}

OpenedSession PostgresStaffStore::openSession(const std::string& name, std::int64_t now) {
  OpenedSession opened{StaffSecrets::randomHex(kTokenBytes),
                       {name, StaffSecrets::randomHex(kTokenBytes), now, now}};
  signInConnection_.execute(
      "INSERT INTO staff_sessions (token_hash, account, csrf_token, created, last_seen) "
      "VALUES ($1, $2, $3, $4, $4)",
      Postgres::Params()
          .text(StaffSecrets::sha256Hex(opened.token))
          .text(name)
          .text(opened.session.csrfToken)
          .integer(now));
  return opened;
}

const std::string& PostgresStaffStore::dummyHash() {
  if (dummyHash_.empty()) {
    dummyHash_ =
        StaffSecrets::hashPassword(StaffSecrets::randomHex(kTokenBytes), options_.passwordCost);
  }
  return dummyHash_;
}

SignInOutcome PostgresStaffStore::signIn(const std::string& name, const std::string& password,
                                         const std::string& address, std::int64_t now) {
  return guarded([&] {
    // A connection of the sign-ins' own: the password's check holds it, and the pages of staff
    // who are signed in must not wait behind a stream of guesses.
    const std::lock_guard lock(signInMutex_);
    return signInLocked(name, password, address, now);
  });
}

// The throttle's rows stay locked while the password is verified (a tenth of a second at the
// interactive cost): sign-ins for one account, or from one address, go one at a time across all
// servers, which is the throttle's point. Accounts are locked before addresses, always, so two
// sign-ins never wait for each other in a circle.
SignInOutcome PostgresStaffStore::signInLocked(const std::string& name, const std::string& password,
                                               const std::string& address, std::int64_t now) {
  purge(now);
  const std::string accountKey = StaffRows::accountKey(name);
  const std::string addressKey = StaffRows::addressKey(address);
  Postgres::Transaction transaction(signInConnection_);
  const std::int64_t accountWait =
      lockThrottle(kAccountKind, accountKey, options_.failuresPerAccount, now);
  const std::int64_t addressWait =
      lockThrottle(kAddressKind, addressKey, options_.failuresPerAddress, now);
  const std::optional<Account> account =
      accountKey.empty() ? std::nullopt : findAccount(accountKey);
  const std::string known = account ? accountKey : std::string();
  if (const std::int64_t wait = std::max(accountWait, addressWait); wait > 0) {
    recordLocked(signInConnection_, {now, known, "sign-in-refused", "", "throttled", addressKey});
    transaction.commit();
    return SignInRefused{SignInRefused::Reason::throttled, wait};
  }

  const bool passwordRight =
      StaffSecrets::verifyPassword(account ? account->passwordHash : dummyHash(), password);
  if (!account || account->disabled || !passwordRight ||
      password.size() > StaffLimits::kPasswordMaximum) {
    countFailure(kAccountKind, accountKey, now);
    countFailure(kAddressKind, addressKey, now);
    recordLocked(
        signInConnection_,
        {now, known, "sign-in-refused", "",
         account && account->disabled ? "account disabled" : "wrong name or password", addressKey});
    transaction.commit();
    return SignInRefused{};
  }

  signInConnection_.execute("DELETE FROM staff_sign_in_failures WHERE kind = $1 AND key = $2",
                            Postgres::Params().text(kAccountKind).text(accountKey));
  signInConnection_.execute("UPDATE staff_accounts SET last_sign_in = $1 WHERE name = $2",
                            Postgres::Params().integer(now).text(accountKey));
  if (StaffSecrets::needsRehash(account->passwordHash, options_.passwordCost)) {
    signInConnection_.execute("UPDATE staff_accounts SET password_hash = $1 WHERE name = $2",
                              Postgres::Params()
                                  .text(StaffSecrets::hashPassword(password, options_.passwordCost))
                                  .text(accountKey));
  }
  OpenedSession opened = openSession(accountKey, now);
  recordLocked(signInConnection_, {now, accountKey, "sign-in", "", "", addressKey});
  transaction.commit();
  return opened;
}

// One statement decides and renews, so that a session disabled or expired through another
// server is never renewed here. A clock that steps back never shortens the idle time granted.
std::optional<StaffSession> PostgresStaffStore::session(const std::string& token,
                                                        std::int64_t now) {
  if (!StaffRows::wellFormedToken(token)) return std::nullopt;
  const std::string hash = StaffSecrets::sha256Hex(token);
  const auto params = Postgres::Params()
                          .text(hash)
                          .integer(now)
                          .integer(seconds(options_.idleTimeout))
                          .integer(seconds(options_.absoluteLifetime));
  return guarded([&]() -> std::optional<StaffSession> {
    const std::lock_guard lock(mutex_);
    const Postgres::Result rows = connection_.execute(
        "UPDATE staff_sessions s SET last_seen = GREATEST(s.last_seen, $2::bigint) "
        "FROM staff_accounts a WHERE s.token_hash = $1 AND a.name = s.account "
        "AND NOT a.disabled AND $2::bigint - s.last_seen <= $3 AND $2::bigint - s.created <= $4 "
        "RETURNING s.account, s.csrf_token, s.created, s.last_seen",
        params);
    if (rows.rows() == 1) {
      return StaffSession{rows.text(0, 0), rows.text(0, 1), rows.integer(0, 2), rows.integer(0, 3)};
    }
    connection_.execute(
        "DELETE FROM staff_sessions s USING staff_accounts a WHERE s.token_hash = $1 "
        "AND a.name = s.account AND (a.disabled OR $2::bigint - s.last_seen > $3 "
        "OR $2::bigint - s.created > $4)",
        params);
    return std::nullopt;
  });
}

void PostgresStaffStore::signOut(const std::string& token) {
  if (!StaffRows::wellFormedToken(token)) return;
  const std::string hash = StaffSecrets::sha256Hex(token);
  guarded([&] {
    const std::lock_guard lock(mutex_);
    connection_.execute("DELETE FROM staff_sessions WHERE token_hash = $1",
                        Postgres::Params().text(hash));
  });
}

TicketHandoff PostgresStaffStore::handoff(const std::string& ticket) {
  return guarded([&] {
    const std::lock_guard lock(mutex_);
    const Postgres::Result rows = connection_.execute(
        "SELECT status, assignee, note, case_link, updated, updated_by "
        "FROM staff_handoffs WHERE ticket = $1",
        Postgres::Params().text(ticket));
    TicketHandoff found;
    found.ticket = ticket;
    if (rows.rows() == 0) return found;
    found.status = StaffRows::statusFrom(rows.integer(0, 0));
    found.assignee = rows.text(0, 1);
    found.note = rows.text(0, 2);
    found.caseLink = rows.text(0, 3);
    found.updated = rows.integer(0, 4);
    found.updatedBy = rows.text(0, 5);
    return found;
  });
}

void PostgresStaffStore::setHandoff(const TicketHandoff& handoff) {
  StaffLimits::checkHandoff(handoff);
  if (!handoff.updatedBy.empty()) StaffLimits::checkName(handoff.updatedBy);
  guarded([&] {
    const std::lock_guard lock(mutex_);
    connection_.execute(
        "INSERT INTO staff_handoffs (ticket, status, assignee, note, case_link, updated, "
        "updated_by) VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (ticket) DO UPDATE SET "
        "status = EXCLUDED.status, assignee = EXCLUDED.assignee, note = EXCLUDED.note, "
        "case_link = EXCLUDED.case_link, updated = EXCLUDED.updated, "
        "updated_by = EXCLUDED.updated_by",
        Postgres::Params()
            .text(handoff.ticket)
            .integer(StaffRows::statusValue(handoff.status))
            .text(handoff.assignee)
            .text(handoff.note)
            .text(handoff.caseLink)
            .integer(handoff.updated)
            .text(handoff.updatedBy));
  });
}

void PostgresStaffStore::forgetTicket(const std::string& ticket) {
  guarded([&] {
    const std::lock_guard lock(mutex_);
    connection_.execute("DELETE FROM staff_handoffs WHERE ticket = $1",
                        Postgres::Params().text(ticket));
  });
}

void PostgresStaffStore::record(const AuditEvent& event) {
  guarded([&] {
    const std::lock_guard lock(mutex_);
    recordLocked(connection_, event);
  });
}

void PostgresStaffStore::recordLocked(Postgres::Connection& connection, const AuditEvent& event) {
  const AuditEvent cut = StaffRows::bounded(event);
  connection.execute(
      "INSERT INTO staff_audit (at, account, action, ticket, detail, address) "
      "VALUES ($1, $2, $3, $4, $5, $6)",
      Postgres::Params()
          .integer(cut.at)
          .text(cut.account)
          .text(cut.action)
          .text(cut.ticket)
          .text(cut.detail)
          .text(cut.address));
}

std::vector<AuditEvent> PostgresStaffStore::audit(const std::string& ticket, std::size_t limit,
                                                  std::size_t offset) {
  return guarded([&] {
    const std::lock_guard lock(mutex_);
    // Two texts rather than one with an OR, so that each is planned on its own index.
    const Postgres::Result rows = connection_.execute(
        ticket.empty() ? "SELECT at, account, action, ticket, detail, address FROM staff_audit "
                         "WHERE $1 = '' ORDER BY at DESC, event_key DESC LIMIT $2 OFFSET $3"
                       : "SELECT at, account, action, ticket, detail, address FROM staff_audit "
                         "WHERE ticket = $1 ORDER BY at DESC, event_key DESC LIMIT $2 OFFSET $3",
        Postgres::Params()
            .text(ticket)
            .integer(static_cast<std::int64_t>(std::min(limit, StaffRows::kAuditPageLimit)))
            .integer(static_cast<std::int64_t>(std::min(offset, StaffRows::kAuditOffsetLimit))));
    std::vector<AuditEvent> events;
    events.reserve(rows.rows());
    for (std::size_t row = 0; row < rows.rows(); ++row) {
      events.push_back({rows.integer(row, 0), rows.text(row, 1), rows.text(row, 2),
                        rows.text(row, 3), rows.text(row, 4), rows.text(row, 5)});
    }
    return events;
  });
}
