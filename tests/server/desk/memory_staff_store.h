#pragma once

#include <map>
#include <mutex>

#include "server/staff/staff_store.h"

// A staff store in memory, for the desk's tests of what the store's interface promises:
// sessions that end after an idle hour, a throttle after five refusals, the audit newest first.
class MemoryStaffStore final : public StaffStore {
 public:
  static constexpr std::int64_t kIdleSeconds = 60 * 60;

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
  std::mutex lock_;
  std::map<std::string, std::pair<StaffAccount, std::string>> accounts_;
  std::map<std::string, StaffSession> sessions_;
  std::map<std::string, int> refusals_;
  std::map<std::string, TicketHandoff> handoffs_;
  std::vector<AuditEvent> audit_;
};
