#include "bench/generated_tickets.h"

#include <fcntl.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "base/posix_handles.h"
#include "bundle/facts_json.h"
#include "bundle/summary.h"
#include "bundle/zip_archive.h"
#include "server/ticket_id.h"
#include "server/ticket_record.h"

namespace {

constexpr std::int64_t kFirstReceived = 1'735'689'600;  // 2025-01-01T00:00:00Z

constexpr std::array<const char*, 6> kMacOS = {"13.6.7", "14.4.1", "14.5",
                                               "14.6.1", "15.0",   "15.1"};
constexpr std::array<const char*, 4> kPlugin = {"1.3.2", "1.4.0", "1.4.1", "1.5.0"};
constexpr std::array<const char*, 24> kWords = {
    "freezes",  "crackling", "silence", "latency", "reverb",     "bypass",    "session", "export",
    "bounce",   "dropout",   "buffer",  "preset",  "automation", "sidechain", "graphic", "license",
    "activate", "update",    "resize",  "window",  "midi",       "stereo",    "mono",    "tempo"};
constexpr std::array<const char*, 5> kFrames = {
    "QuorvelReverb::processBlock(float**, int) + 412", "AUBase::DoRender + 96",
    "juce::MessageManager::runDispatchLoop + 40", "__pthread_kill + 8", "objc_msgSend + 28"};

CrashReportAnalysis crashReport(std::int64_t number, bool quorvelCrashed) {
  CrashReportAnalysis analysis;
  analysis.reportName = "Logic Pro X-2025-01-0" + std::to_string(number + 1) + ".ips";
  analysis.format = "ips";
  analysis.reportTime = "2025-01-0" + std::to_string(number + 1) + " 10:00:00.00 +0200";
  analysis.hostProcess = "Logic Pro X";
  analysis.hostVersion = "11.0.1";
  analysis.exceptionType = "EXC_BAD_ACCESS (SIGSEGV)";
  analysis.crashedThread = "7";
  analysis.verdict =
      quorvelCrashed ? CrashVerdict::quorvelOnCrashingThread : CrashVerdict::quorvelNotLoaded;
  analysis.topFrames = quorvelCrashed ? std::vector<std::string>{kFrames[0], kFrames[1]}
                                      : std::vector<std::string>{kFrames[3], kFrames[4]};
  if (quorvelCrashed) analysis.quorvelVersion = "1.4.0";
  return analysis;
}

// The text after "ERROR: " on the row's first line, which stands for a LUNA log's error.
std::string errorLine(const IndexedTicket& ticket) {
  return ticket.searchText.substr(0, ticket.searchText.find('\n'));
}

}  // namespace

template <std::size_t N>
const char* GeneratedTickets::pick(const std::array<const char*, N>& choices) {
  return choices[std::uniform_int_distribution<std::size_t>(0, N - 1)(random_)];
}

std::string GeneratedTickets::sentence(int words) {
  std::string text;
  for (int i = 0; i < words; ++i) text += std::string(i ? " " : "") + pick(kWords);
  return text;
}

IndexedTicket GeneratedTickets::ticket(std::size_t n) {
  IndexedTicket t;
  t.id = TicketId::make();
  t.received = kFirstReceived + static_cast<std::int64_t>(n) * 300;
  t.macOSVersion = pick(kMacOS);
  t.auVersion = pick(kPlugin);
  t.vst3Version = random_() % 3 ? t.auVersion : "";
  t.hostDaws = {"LUNA", "Logic Pro"};
  t.crashReports = static_cast<std::int64_t>(random_() % 4);
  t.quorvelCrashes = *t.crashReports ? static_cast<std::int64_t>(random_() % 2) : 0;
  t.validation = random_() % 10 ? ValidationOutcome::passed : ValidationOutcome::failed;
  t.validationVerdict = t.validation == ValidationOutcome::failed ? "* * FAIL" : "* * PASS";
  t.userNote = sentence(12) + "\n" + sentence(20);
  t.searchText = "ERROR: " + sentence(6) + "\n";
  for (std::int64_t r = 0; r < *t.crashReports; ++r) {
    t.searchText += std::string("EXC_BAD_ACCESS (SIGSEGV)\n") + pick(kFrames) + "\n";
  }
  return t;
}

namespace GeneratedBundles {

CollectedData collected(const IndexedTicket& ticket) {
  CollectedData data;
  SystemFacts& system = data.commands.system;
  system.mac.macOSVersion = ticket.macOSVersion;
  system.mac.macOSBuild = "23E224";
  system.mac.cpuModel = "Apple M2 Pro";
  system.mac.ramGB = "32 GB";
  system.daws.detected = ticket.hostDaws;
  system.plugin.auInstalled = !ticket.auVersion.empty();
  system.plugin.auPath = "/Library/Audio/Plug-Ins/Components/Quorvel.component";
  system.plugin.auVersion = ticket.auVersion;
  system.plugin.vst3Installed = !ticket.vst3Version.empty();
  system.plugin.vst3Version = ticket.vst3Version;
  system.toolVersion = "1.0.0";
  data.files.lunaErrors = "=== LUNA.log ===\n" + errorLine(ticket) + "\n";
  data.commands.auvalOutput = "validating Quorvel\n" + ticket.validationVerdict + "\n";
  data.commands.auSystemLog = "no AU system log errors in the last hour";
  const std::int64_t reports = ticket.crashReports.value_or(0);
  const std::int64_t quorvel = ticket.quorvelCrashes.value_or(0);
  for (std::int64_t r = 0; r < reports; ++r) {
    data.files.crashAnalyses.push_back(crashReport(r, r < quorvel));
  }
  data.files.auCrashes = "no relevant crash reports found";
  return data;
}

void writeArchive(const IndexedTicket& ticket, const std::string& path) {
  const CollectedData data = collected(ticket);
  const auto moment = std::chrono::system_clock::from_time_t(ticket.received);
  const std::string summary = BundleBuilder::buildSummary(data, ticket.userNote, moment);
  const std::string facts = BundleBuilder::factsJson(data, ticket.userNote, false, moment);
  const ScopedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.get() < 0) throw std::runtime_error("cannot create " + path);
  // One worker: the generator writes many small archives, each far below one chunk.
  const std::error_code error =
      ZipArchive::write(file.get(),
                        {{.name = "Quorvel-Diagnostics/SUMMARY.md", .content = summary},
                         {.name = "Quorvel-Diagnostics/facts.json", .content = facts}},
                        {.modified = moment, .workers = 1});
  if (error) throw std::runtime_error("cannot write " + path + ": " + error.message());
}

nlohmann::json record(const IndexedTicket& ticket) {
  const nlohmann::json facts = {
      {"schemaVersion", 1},
      {"system", {{"macOSVersion", ticket.macOSVersion}}},
      {"plugin", {{"auVersion", ticket.auVersion}, {"vst3Version", ticket.vst3Version}}},
      {"daws", {{"detected", ticket.hostDaws}}},
      {"auval", {{"verdict", ticket.validationVerdict}}},
      {"crashReports",
       {{"found", ticket.crashReports.value_or(0) > 0},
        {"counts", {{"quorvelOnCrashingThread", ticket.quorvelCrashes.value_or(0)}}},
        {"reports", nlohmann::json::array({{{"exceptionType", "EXC_BAD_ACCESS"}}})}}},
      {"userNote", ticket.userNote}};
  const TicketRecord::Reception reception{.ticket = ticket.id,
                                          .receivedUtc = TicketRecord::utcText(ticket.received),
                                          .size = 1,
                                          .sha256 = "",
                                          .clientAddress = "127.0.0.1",
                                          .userAgent = "",
                                          .tokenFingerprint = ""};
  return TicketRecord::make(reception, {.facts = facts, .notRead = {}});
}

}  // namespace GeneratedBundles
