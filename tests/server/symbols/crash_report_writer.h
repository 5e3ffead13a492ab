#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Crash reports of the two forms a Mac writes, whose crashed thread runs through the stand-in
// plug-in at given offsets, and the tickets that carry them as a client's bundle would.
namespace CrashReportWriter {

struct Crash {
  std::string uuid;  // the plug-in image's
  std::string version;
  std::vector<std::uint64_t> pluginFrames{};  // offsets, top of the crashed thread first
  std::string host = "Logic Pro X";
  std::string macOS = "macOS 14.4.1 (23E224)";
  std::string exception = "EXC_BAD_ACCESS";
  std::string signal = "SIGSEGV";
};

// A one-line JSON header, then the JSON body on one line.
std::string ips(const Crash& crash);
// The text form; without its "Binary Images:" section when `withImages` is false, as an
// excerpt cut short reads.
std::string text(const Crash& crash, bool withImages = true);

// au-crashes.txt as the client writes it: "=== NAME ===" and each report, "---" between.
std::string auCrashes(const std::vector<std::pair<std::string, std::string>>& reports);

// Stores a ticket as the server does (TICKET.zip and its record) holding au-crashes.txt;
// returns the ticket.
std::string storeTicket(const std::string& dataFolder, const std::string& auCrashesText,
                        const std::string& receivedUtc = "2026-05-08T12:00:00Z");

}  // namespace CrashReportWriter
