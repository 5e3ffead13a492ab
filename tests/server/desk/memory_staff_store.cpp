#include "tests/server/desk/memory_staff_store.h"

#include <algorithm>

#include "server/desk/desk_cookies.h"

namespace {
constexpr int kRefusalsBeforeThrottle = 5;
}

bool MemoryStaffStore::addAccount(const std::string& name, const std::string& password,
                                  std::int64_t now) {
  const std::lock_guard guard(lock_);
  return accounts_.emplace(name, std::pair{StaffAccount{name, false, now, 0}, password}).second;
}

bool MemoryStaffStore::disableAccount(const std::string& name) {
  const std::lock_guard guard(lock_);
  const auto found = accounts_.find(name);
  if (found == accounts_.end()) return false;
  found->second.first.disabled = true;
  std::erase_if(sessions_, [&](const auto& entry) { return entry.second.account == name; });
  return true;
}

std::vector<StaffAccount> MemoryStaffStore::accounts() {
  const std::lock_guard guard(lock_);
  std::vector<StaffAccount> all;
  for (const auto& [name, account] : accounts_) all.push_back(account.first);
  return all;
}

SignInOutcome MemoryStaffStore::signIn(const std::string& name, const std::string& password,
                                       const std::string& /*address*/, std::int64_t now) {
  const std::lock_guard guard(lock_);
  if (refusals_[name] >= kRefusalsBeforeThrottle) {
    return SignInRefused{SignInRefused::Reason::throttled, 60};
  }
  const auto found = accounts_.find(name);
  if (found == accounts_.end() || found->second.first.disabled ||
      found->second.second != password) {
    ++refusals_[name];
    return SignInRefused{};
  }
  refusals_.erase(name);
  OpenedSession opened{DeskCookies::randomToken(), {name, DeskCookies::randomToken(), now, now}};
  sessions_[opened.token] = opened.session;
  return opened;
}

std::optional<StaffSession> MemoryStaffStore::session(const std::string& token, std::int64_t now) {
  const std::lock_guard guard(lock_);
  const auto found = sessions_.find(token);
  if (found == sessions_.end()) return std::nullopt;
  if (now - found->second.lastSeen > kIdleSeconds) {
    sessions_.erase(found);
    return std::nullopt;
  }
  found->second.lastSeen = now;
  return found->second;
}

void MemoryStaffStore::signOut(const std::string& token) {
  const std::lock_guard guard(lock_);
  sessions_.erase(token);
}

TicketHandoff MemoryStaffStore::handoff(const std::string& ticket) {
  const std::lock_guard guard(lock_);
  const auto found = handoffs_.find(ticket);
  if (found != handoffs_.end()) return found->second;
  TicketHandoff fresh;
  fresh.ticket = ticket;
  return fresh;
}

void MemoryStaffStore::setHandoff(const TicketHandoff& handoff) {
  const std::lock_guard guard(lock_);
  handoffs_[handoff.ticket] = handoff;
}

void MemoryStaffStore::forgetTicket(const std::string& ticket) {
  const std::lock_guard guard(lock_);
  handoffs_.erase(ticket);
}

void MemoryStaffStore::record(const AuditEvent& event) {
  const std::lock_guard guard(lock_);
  audit_.push_back(event);
}

std::vector<AuditEvent> MemoryStaffStore::audit(const std::string& ticket, std::size_t limit,
                                                std::size_t offset) {
  const std::lock_guard guard(lock_);
  std::vector<AuditEvent> found;
  for (auto event = audit_.rbegin(); event != audit_.rend(); ++event) {
    if (ticket.empty() || event->ticket == ticket) found.push_back(*event);
  }
  found.erase(found.begin(),
              found.begin() + static_cast<std::ptrdiff_t>(std::min(offset, found.size())));
  if (found.size() > limit) found.resize(limit);
  return found;
}
