#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

// What the support desk keeps that cannot be rebuilt from the tickets: staff accounts, their
// sessions, the sign-in throttle, the audit log and each ticket's hand-off. One interface, so
// that the embedded SQLite store and a PostgreSQL one are interchangeable behind it. Times are
// seconds since 1970 UTC, passed in by the caller so that tests choose the clock.

struct StaffAccount {
  std::string name;
  bool disabled = false;
  std::int64_t created = 0;
  std::int64_t lastSignIn = 0;  // 0: never
};

struct StaffSession {
  std::string account;
  std::string csrfToken;  // 256 random bits, hex; every state-changing form carries it
  std::int64_t created = 0;
  std::int64_t lastSeen = 0;
};

// A session just opened. Only the store's hash of `token` outlives this value: the cookie
// carries the token, the store never holds it.
struct OpenedSession {
  std::string token;  // 256 random bits, hex
  StaffSession session;
};

struct SignInRefused {
  enum class Reason { wrongNameOrPassword, throttled };
  Reason reason = Reason::wrongNameOrPassword;
  std::int64_t retryAfterSeconds = 0;  // throttled only
};

using SignInOutcome = std::variant<OpenedSession, SignInRefused>;

enum class HandoffStatus { fresh, inProgress, handled };  // shown "new", "in progress", "handled"

struct TicketHandoff {
  std::string ticket;
  HandoffStatus status = HandoffStatus::fresh;
  std::string assignee;  // an account name, or empty
  std::string note;      // internal, staff only
  std::string caseLink;  // the help desk's case: an https:// URL, or empty
  std::int64_t updated = 0;
  std::string updatedBy;

  bool operator==(const TicketHandoff&) const = default;
};

struct AuditEvent {
  std::int64_t at = 0;
  std::string account;  // empty for a refused sign-in of an unknown name
  std::string action;   // "sign-in", "sign-in-refused", "sign-out", "view", "download", "change"
  std::string ticket;   // empty when the action concerns no ticket
  std::string detail;   // e.g. the file downloaded, the fields changed
  std::string address;  // the client's address
};

class StaffStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value the store refuses to keep (a hand-off's note too long, a case link that is not
// https://, ...): the caller's input, not a storage failure. The message says which rule, in
// words fit to show the member of staff who typed it.
class StaffInputError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Every implementation raises StaffStoreError when its storage fails, and StaffInputError
// (before storing anything) for a value past the bounds of server/staff/staff_limits.h.
class StaffStore {
 public:
  virtual ~StaffStore() = default;
  StaffStore() = default;
  StaffStore(const StaffStore&) = delete;
  StaffStore& operator=(const StaffStore&) = delete;

  // Accounts. `addAccount` is false when the name is taken; the password is hashed (Argon2id)
  // before it is stored and is never kept or logged in the clear. A name or password outside
  // the rules of staff_limits.h raises StaffInputError.
  virtual bool addAccount(const std::string& name, const std::string& password,
                          std::int64_t now) = 0;
  virtual bool disableAccount(const std::string& name) = 0;  // also ends its sessions
  virtual std::vector<StaffAccount> accounts() = 0;

  // Sessions. `signIn` checks the throttle for the account and the address before the password,
  // and records its own audit event ("sign-in" or "sign-in-refused", the account empty when the
  // name is unknown): only the store knows whether a name exists.
  virtual SignInOutcome signIn(const std::string& name, const std::string& password,
                               const std::string& address, std::int64_t now) = 0;
  // The session of a cookie's token, its idle time renewed; nothing when unknown, expired
  // (idle or absolute), or its account is disabled.
  virtual std::optional<StaffSession> session(const std::string& token, std::int64_t now) = 0;
  virtual void signOut(const std::string& token) = 0;

  // Hand-off: a ticket never changed reads as fresh with empty fields.
  virtual TicketHandoff handoff(const std::string& ticket) = 0;
  // Raises StaffInputError for a field out of bounds; `updated` and `updatedBy` are the caller's.
  virtual void setHandoff(const TicketHandoff& handoff) = 0;
  // Retention removes a ticket's hand-off with the ticket (its audit events stay).
  virtual void forgetTicket(const std::string& ticket) = 0;

  // Audit, newest first; `ticket` empty for every ticket.
  virtual void record(const AuditEvent& event) = 0;
  virtual std::vector<AuditEvent> audit(const std::string& ticket, std::size_t limit,
                                        std::size_t offset) = 0;
};
