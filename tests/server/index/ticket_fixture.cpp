#include "tests/server/index/ticket_fixture.h"

#include <fstream>
#include <stdexcept>

#include "bundle/facts_json.h"
#include "bundle/summary.h"
#include "server/ticket_id.h"
#include "server/ticket_record.h"
#include "tests/support/loopback/sample_zip.h"

namespace {

CrashReportAnalysis report(int number, CrashVerdict verdict) {
  CrashReportAnalysis analysis;
  analysis.reportName = "Logic Pro X-2026-05-0" + std::to_string(number) + ".ips";
  analysis.format = "ips";
  analysis.reportTime = "2026-05-0" + std::to_string(number) + " 10:00:00.00 +0200";
  analysis.hostProcess = "Logic Pro X";
  analysis.hostVersion = "11.0.1";
  analysis.osVersion = "macOS 14.4.1 (23E224)";
  analysis.exceptionType = "EXC_BAD_ACCESS (SIGSEGV)";
  analysis.crashedThread = "7";
  analysis.verdict = verdict;
  if (verdict == CrashVerdict::quorvelOnCrashingThread) {
    analysis.quorvelVersion = "1.4.0";
    analysis.topFrames = {"Quorvel  QuorvelReverb::processBlock(float**, int) + 412",
                          "AudioToolbox  AUBase::DoRender + 96"};
  } else {
    analysis.topFrames = {"libsystem_kernel.dylib  __pthread_kill + 8"};
  }
  return analysis;
}

}  // namespace

CollectedData collectedData(const SampleTicket& sample) {
  CollectedData data;
  data.commands.system.mac.macOSVersion = sample.macOSVersion;
  data.commands.system.mac.cpuModel = "Apple M2 Pro";
  data.commands.system.mac.ramGB = "32 GB";
  data.commands.system.daws.detected = {"LUNA", "Logic Pro"};
  data.commands.system.plugin.auInstalled = !sample.auVersion.empty();
  data.commands.system.plugin.auPath = "/Library/Audio/Plug-Ins/Components/Quorvel.component";
  data.commands.system.plugin.auVersion = sample.auVersion;
  data.commands.system.plugin.vst3Installed = !sample.vst3Version.empty();
  data.commands.system.plugin.vst3Version = sample.vst3Version;
  data.commands.system.mac.macOSBuild = "23E224";
  data.commands.system.toolVersion = "1.0.0";
  data.files.lunaErrors = "=== LUNA.log ===\n" + sample.lunaError + "\n";
  data.commands.auvalOutput =
      sample.auvalFails ? "validating Quorvel\n* * FAIL\nERROR: Cannot open component: -50\n"
                        : "validating Quorvel\n* * PASS\nAU VALIDATION SUCCEEDED.\n";
  data.commands.auSystemLog = "no AU system log errors in the last hour";
  int number = 1;
  for (int i = 0; i < sample.quorvelCrashes; ++i) {
    data.files.crashAnalyses.push_back(report(number++, CrashVerdict::quorvelOnCrashingThread));
  }
  for (int i = 0; i < sample.otherCrashes; ++i) {
    data.files.crashAnalyses.push_back(report(number++, CrashVerdict::quorvelNotLoaded));
  }
  data.files.auCrashes = data.files.crashAnalyses.empty()
                             ? "no relevant crash reports found"
                             : "=== Logic Pro X-2026-05-01.ips ===\n...";
  return data;
}

std::string bundleArchive(const SampleTicket& sample) {
  const CollectedData data = collectedData(sample);
  const auto moment = std::chrono::system_clock::from_time_t(1778241600);
  std::vector<ZipEntry> entries = {{"Quorvel-Diagnostics-2026-05-08/SUMMARY.md",
                                    BundleBuilder::buildSummary(data, sample.userNote, moment)}};
  if (sample.withFacts) {
    entries.push_back({"Quorvel-Diagnostics-2026-05-08/facts.json",
                       BundleBuilder::factsJson(data, sample.userNote, false, moment)});
  }
  return zipHolding(entries);
}

std::string storeTicket(const std::string& folder, const SampleTicket& sample) {
  const std::string ticket = TicketId::make();
  const std::string archive = folder + "/" + ticket + ".zip";
  writeFile(archive, bundleArchive(sample));
  const TicketRecord::Reception reception{.ticket = ticket,
                                          .receivedUtc = sample.receivedUtc,
                                          .size = 1,
                                          .sha256 = std::string(64, '0'),
                                          .clientAddress = "127.0.0.1",
                                          .userAgent = "QuorvelDiagnostics/1.0.0",
                                          .tokenFingerprint = ""};
  writeFile(
      folder + "/" + ticket + ".json",
      TicketRecord::text(TicketRecord::make(reception, TicketRecord::factsFromArchive(archive))));
  return ticket;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}
