#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/file_access.h"
#include "bench/large_fixture.h"
#include "collect/au_system_log.h"
#include "collect/crash_reports.h"
#include "collect/luna_logs.h"

// Throughput of the three collectors that read large inputs, over the seeded large fixture.
// Wall-clock time: the log filter's work is split between this process and the log command.
// bench/compare-collectors runs these next to the grep pipelines that make the same selection.
namespace {

constexpr double kMB = 1e6;

const LargeFixture& fixture() {
  static const LargeFixture made = [] {
    LargeFixture f = makeLargeFixture(benchFixtureRoot(), benchScale(), benchVaried());
    ::setenv("HOME", f.home.c_str(), 1);
    ::setenv("PATH", (f.bin + ":/usr/bin:/bin").c_str(), 1);
    return f;
  }();
  return made;
}

std::int64_t fileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

void reportRate(benchmark::State& state, std::int64_t bytes) {
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / kMB,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB"] = static_cast<double>(bytes) / kMB;
}

// Read, validate and scan of the five LUNA logs, plus read and validation of the ten UAPW logs.
void BM_LunaLogs(benchmark::State& state) {
  fixture();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    CollectedData data;
    DiagnosticsCollector::collectLunaLogs(data);
    bytes = 0;
    for (const auto* logs : {&data.files.rawLunaLogs, &data.files.rawUAPWLogs}) {
      for (const RawLog& log : *logs) bytes += static_cast<std::int64_t>(log.snapshot.size);
    }
    benchmark::DoNotOptimize(data.files.lunaErrors.data());
  }
  reportRate(state, bytes);
}
BENCHMARK(BM_LunaLogs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bytes of the reports that the scan opens: candidates inside the 30-day window.
std::int64_t recentReportBytes() {
  const std::string folder = fixture().home + "/Library/Logs/DiagnosticReports";
  const auto cutoff = FileAccess::now() - std::chrono::seconds(2'592'000);
  std::int64_t bytes = 0;
  for (const std::string& name :
       FileAccess::listFolder(folder).value_or(std::vector<std::string>())) {
    const std::string path = folder + "/" + name;
    const auto modified = FileAccess::modificationDate(path);
    if ((name.ends_with(".ips") || name.ends_with(".crash")) && modified && *modified > cutoff) {
      bytes += fileSize(path);
    }
  }
  return bytes;
}

void BM_CrashReports(benchmark::State& state) {
  const std::int64_t bytes = recentReportBytes();
  for (auto _ : state) {
    CollectedData data;
    DiagnosticsCollector::collectCrashReports(data);
    benchmark::DoNotOptimize(data.files.auCrashes);
  }
  reportRate(state, bytes);
}
BENCHMARK(BM_CrashReports)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same stage as the run calls it: each selected report also read for its verdict.
void BM_CrashReportsAnalysed(benchmark::State& state) {
  const std::int64_t bytes = recentReportBytes();
  for (auto _ : state) {
    CollectedData data;
    DiagnosticsCollector::collectCrashReports(data);
    benchmark::DoNotOptimize(data.files.crashAnalyses.data());
  }
  reportRate(state, bytes);
}
BENCHMARK(BM_CrashReportsAnalysed)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole stage: zsh, the fake log command printing the system log, the runner, the filter.
void BM_AUSystemLog(benchmark::State& state) {
  const std::int64_t bytes = fileSize(fixture().systemLog);
  for (auto _ : state) benchmark::DoNotOptimize(DiagnosticsCollector::collectAUSystemLog());
  reportRate(state, bytes);
}
BENCHMARK(BM_AUSystemLog)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
