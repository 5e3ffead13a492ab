#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Crash reports grouped by their signature (see docs/symbolication.md): what the `crashes`
// subcommand and the desk's group pages ask, behind one interface as the tickets are.

// One symbolicated report that falls in a group.
struct GroupedReport {
  std::string ticket{};
  std::string report{};  // the report's file name
  std::string group{};   // the signature's digest
  std::string signature{};
  std::string title{};        // "EXC_BAD_ACCESS (SIGSEGV) in dsp::process_block"
  std::int64_t received = 0;  // the ticket's, seconds since 1970 UTC
  std::string pluginVersion{};
  std::string macOSVersion{};
  std::string host{};
};

struct CrashGroup {
  std::string id{};
  std::string title{};
  std::string signature{};
  std::size_t reports = 0;
  std::size_t tickets = 0;  // one ticket is one user's upload
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  std::vector<std::string> pluginVersions{};  // sorted
  std::vector<std::string> macOSVersions{};
  std::vector<std::string> hosts{};
};

struct CrashGroupQuery {
  std::optional<std::int64_t> receivedFrom{};  // only reports of tickets received since
  std::size_t pageSize = 50;
  std::size_t page = 0;
};

struct CrashGroupPage {
  std::vector<CrashGroup> groups{};  // most tickets first, then most reports, then latest
  std::size_t total = 0;
};

class CrashGroups {
 public:
  virtual ~CrashGroups() = default;
  CrashGroups() = default;
  CrashGroups(const CrashGroups&) = delete;
  CrashGroups& operator=(const CrashGroups&) = delete;

  // Replaces what the ticket's reports were, in one transaction; none removes the ticket.
  virtual void putTicket(const std::string& ticket, const std::vector<GroupedReport>& reports) = 0;
  virtual CrashGroupPage list(const CrashGroupQuery& query) = 0;
  virtual std::optional<CrashGroup> group(const std::string& id) = 0;
  // The group's reports, newest first, at most `limit`.
  virtual std::vector<GroupedReport> reports(const std::string& id, std::size_t limit) = 0;
  virtual std::size_t reportCount() = 0;
};
