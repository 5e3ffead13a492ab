#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/index/ticket_index.h"
#include "server/staff/staff_store.h"

// What the staff stores of both engines keep alike, so that a row read by one means what it
// means to the other and accounts could move between them.
namespace StaffRows {

// Session and CSRF tokens: 256 bits, beyond guessing however many requests are made.
inline constexpr std::size_t kTokenBytes = 32;
// One page of the audit log; the desk asks for less, a caller's mistake gets no more.
inline constexpr std::size_t kAuditPageLimit = 1000;
// Keeps OFFSET far inside a 64-bit range whatever a URL carries.
inline constexpr std::size_t kAuditOffsetLimit = 1'000'000'000;

// The throttle's two kinds of key.
inline constexpr const char* kAccountKind = "account";
inline constexpr const char* kAddressKind = "address";

// A token as the store hands them out: lower-case hex of kTokenBytes. Anything else is not
// looked up at all.
bool wellFormedToken(const std::string& token);

HandoffStatus statusFrom(std::int64_t value);
std::int64_t statusValue(HandoffStatus status);

// The audit event with each field cut to its bound: the event is what happened, and a field
// past its bound is cut rather than the event lost.
AuditEvent bounded(const AuditEvent& event);

// The throttle's keys for a sign-in. A name that could never be an account is counted under
// one key, so that typing a thousand long names makes one row, not a thousand.
std::string accountKey(const std::string& name);
std::string addressKey(const std::string& address);

// Runs a store's work; a failure of its engine, whatever the engine's handles raise, leaves the
// store as the store's own error.
template <typename Work>
auto guarded(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const TicketIndexError& failure) {
    throw StaffStoreError(failure.what());
  }
}

}  // namespace StaffRows
