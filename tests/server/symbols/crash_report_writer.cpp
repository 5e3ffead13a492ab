#include "tests/server/symbols/crash_report_writer.h"

#include <nlohmann/json.hpp>

#include "base/file_access.h"
#include "server/ticket_id.h"
#include "server/ticket_record.h"
#include "tests/support/loopback/sample_zip.h"

namespace CrashReportWriter {
namespace {

using nlohmann::json;

constexpr std::uint64_t kHostBase = 0x100000000;
constexpr std::uint64_t kPluginBase = 0x104a00000;
constexpr const char* kHostUuid = "11111111-2222-3333-4444-555555555555";
constexpr const char* kPluginPath =
    "/Library/Audio/Plug-Ins/Components/Quorvel.component/Contents/MacOS/Quorvel";

std::string hex(std::uint64_t value, int width = 0) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llx", width, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string ips(const Crash& crash) {
  json frames = json::array();
  for (const std::uint64_t offset : crash.pluginFrames) {
    frames.push_back({{"imageIndex", 1}, {"imageOffset", offset}});
  }
  frames.push_back({{"imageIndex", 0}, {"imageOffset", 4660}});
  const json header = {{"app_name", crash.host}, {"os_version", crash.macOS}, {"bug_type", "309"}};
  const json body = {{"procName", crash.host},
                     {"exception", {{"type", crash.exception}, {"signal", crash.signal}}},
                     {"faultingThread", 1},
                     {"threads",
                      {{{"frames", {{{"imageIndex", 0}, {"imageOffset", 31278}}}}},
                       {{"triggered", true}, {"frames", frames}}}},
                     {"usedImages",
                      {{{"uuid", kHostUuid}, {"base", kHostBase}, {"name", crash.host}},
                       {{"uuid", crash.uuid},
                        {"base", kPluginBase},
                        {"name", "Quorvel"},
                        {"path", kPluginPath},
                        {"CFBundleIdentifier", "com.quorvel.audiounit"},
                        {"CFBundleShortVersionString", crash.version}}}}};
  return header.dump() + "\n" + body.dump();
}

std::string text(const Crash& crash, bool withImages) {
  std::string report = "Process:               " + crash.host +
                       " [1234]\nOS Version:            " + crash.macOS +
                       "\nException Type:        " + crash.exception + " (" + crash.signal +
                       ")\nCrashed Thread:        2\n\nThread 0:\n0   " +
                       "libsystem_kernel.dylib        0x00007ff80d1a2a2e 0x7ff80d19b000 + 31278\n" +
                       "\nThread 2 Crashed:\n";
  std::size_t index = 0;
  for (const std::uint64_t offset : crash.pluginFrames) {
    report += std::to_string(index++) + "   Quorvel                       " +
              hex(kPluginBase + offset, 16) + " " + hex(kPluginBase) + " + " +
              std::to_string(offset) + "\n";
  }
  report += std::to_string(index) + "   Logic Pro X                   " +
            hex(kHostBase + 4660, 16) + " " + hex(kHostBase) + " + 4660\n";
  if (withImages) {
    report += "\nBinary Images:\n       " + hex(kHostBase) + " -        " +
              hex(kHostBase + 0xffffff) + " com.apple.logic10 (10.8.1) <" + kHostUuid +
              "> /Applications/Logic Pro X.app/Contents/MacOS/Logic Pro X\n       " +
              hex(kPluginBase) + " -        " + hex(kPluginBase + 0xffff) +
              " com.quorvel.audiounit (" + crash.version + ") <" + crash.uuid + "> " + kPluginPath +
              "\n";
  }
  return report;
}

std::string auCrashes(const std::vector<std::pair<std::string, std::string>>& reports) {
  std::string entries;
  for (const auto& [name, report] : reports) {
    if (!entries.empty()) entries += "\n---\n";
    entries += "=== " + name + " ===\n" + report + "\n";
  }
  return entries;
}

std::string storeTicket(const std::string& dataFolder, const std::string& auCrashesText,
                        const std::string& receivedUtc) {
  const std::string ticket = TicketId::make();
  const std::string archive =
      zipHolding({{"QuorvelDiagnostics/SUMMARY.md", "# Quorvel Diagnostic Report\n"},
                  {"QuorvelDiagnostics/au-crashes.txt", auCrashesText}});
  const TicketRecord::Reception reception{.ticket = ticket,
                                          .receivedUtc = receivedUtc,
                                          .size = archive.size(),
                                          .sha256 = "",
                                          .clientAddress = "127.0.0.1",
                                          .userAgent = "test",
                                          .tokenFingerprint = ""};
  const auto record = TicketRecord::make(reception, {});
  FileAccess::createFolder(dataFolder);
  FileAccess::writeAtomically(dataFolder + "/" + ticket + ".json", TicketRecord::text(record));
  FileAccess::writeAtomically(dataFolder + "/" + ticket + ".zip", archive);
  return ticket;
}

}  // namespace CrashReportWriter
