// Symbolication of a stored ticket against receiving and storing it: a ticket of 100 relevant
// crash reports is uploaded to the reference server on loopback, then symbolicated as the
// server's worker does, and the medians of both are printed with their ratio. Speed is
// measured here, never asserted.
//
// `--result-to FILE` copies the first ticket's result there, so that two builds' results can be
// compared byte for byte (after the ticket, its reception and the symbolication's time).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <vector>

#include "server/index/crash_group_records.h"
#include "server/index/sqlite_crash_groups.h"
#include "server/index/sqlite_index.h"
#include "server/symbols/symbol_store.h"
#include "server/symbols/ticket_symbolication.h"
#include "tests/server/symbols/crash_report_writer.h"
#include "tests/server/symbols/plugin_build.h"
#include "tests/support/loopback/running_server.h"
#include "tests/support/loopback/sample_zip.h"
#include "tests/support/loopback/test_certificate.h"
#include "tests/support/loopback/tls_peer.h"
#include "tests/support/loopback/upload_request.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kReports = 100;
constexpr std::size_t kRounds = 15;

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double best(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

// 100 reports of both forms, of both bugs, from every build; the collector's excerpt of each.
std::string crashText() {
  const auto& slices = PluginBuild::fixture().slices;
  std::vector<std::pair<std::string, std::string>> reports;
  for (std::size_t i = 0; i < kReports; ++i) {
    const PluginBuild::Slice& slice = slices[i % slices.size()];
    CrashReportWriter::Crash crash{.uuid = slice.uuid, .version = slice.version};
    for (const char* site : i % 3 == 0
                                ? std::vector<const char*>{"storeInMixBus", "afterCallToMixBus"}
                                : std::vector<const char*>{"loadInClampGain", "afterCallToHelper",
                                                           "afterCallToProcessBlock"}) {
      crash.pluginFrames.push_back(slice.offsets.at(site));
    }
    const std::string name = "report-" + std::to_string(i);
    reports.emplace_back(
        i % 2 == 0 ? name + ".ips" : name + ".crash",
        i % 2 == 0 ? CrashReportWriter::ips(crash) : CrashReportWriter::text(crash));
  }
  return CrashReportWriter::auCrashes(reports);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string resultCopy =
      argc == 3 && std::string_view(argv[1]) == "--result-to" ? argv[2] : "";
  if (argc != 1 && resultCopy.empty()) {
    std::cerr << "usage: quorvel-symbol-bench [--result-to FILE]\n";
    return 2;
  }
  if (!PluginBuild::fixture().skipReason.empty()) {
    std::cerr << "skipped: " << PluginBuild::fixture().skipReason << "\n";
    return 0;
  }
  const std::string root = std::filesystem::temp_directory_path() /
                           ("quorvel-symbol-bench-" + std::to_string(::getpid()));
  const std::string folder = root + "/data";
  std::filesystem::create_directories(folder);
  for (const auto& release : PluginBuild::fixture().releases)
    SymbolStore::add(folder, release.dsym);
  const TestCertificate certificate = makeTestCertificate(root, "localhost");
  IngestSettings settings;
  settings.port = 0;
  settings.certificateFile = certificate.certificateFile;
  settings.keyFile = certificate.keyFile;
  settings.dataFolder = folder;
  const std::string archive =
      zipHolding({{"QuorvelDiagnostics/SUMMARY.md", "# Quorvel Diagnostic Report\n"},
                  {"QuorvelDiagnostics/au-crashes.txt", crashText()}});
  const std::string request = uploadRequest(archive);

  std::vector<double> receive;
  std::vector<double> symbolicate;
  std::vector<std::string> tickets;
  {
    const RunningServer server(settings);
    for (std::size_t round = 0; round < kRounds; ++round) {
      const auto start = Clock::now();
      const std::string answer =
          exchangeOverTls(server.port(), certificate.certificateFile, request);
      receive.push_back(milliseconds(Clock::now() - start));
      tickets.push_back(answer.substr(answer.find("QD-"), 32));
    }
  }
  SqliteCrashGroups groups(sqliteIndexPath(folder));
  // As the server's worker runs: one symbolizer kept from ticket to ticket.
  SymbolizerProcess::Session session;
  std::size_t symbolicated = 0;
  for (const std::string& ticket : tickets) {
    const auto start = Clock::now();
    const auto outcome = TicketSymbolication::run(folder, ticket, &groups, &session);
    symbolicate.push_back(milliseconds(Clock::now() - start));
    symbolicated = outcome.symbolicated;
  }
  std::printf("archive %zu bytes, %zu reports, %zu symbolicated per ticket, %zu rounds\n",
              archive.size(), kReports, symbolicated, kRounds);
  // The best of the rounds as well as the median: on a machine shared with other work the
  // median mostly measures the others, the best is the closest to the cost of the work itself.
  std::printf("receive and store: median %.2f ms, best %.2f ms\n", median(receive), best(receive));
  std::printf("symbolicate and group: median %.2f ms, best %.2f ms\n", median(symbolicate),
              best(symbolicate));
  std::printf("ratio: %.1f %% of the medians, %.1f %% of the best\n",
              100.0 * median(symbolicate) / median(receive),
              100.0 * best(symbolicate) / best(receive));
  if (!resultCopy.empty()) {
    std::filesystem::copy_file(CrashGroupRecords::symbolsPath(folder, tickets.front()), resultCopy,
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::remove_all(root);
  return 0;
}
