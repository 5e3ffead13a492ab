#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/file_access.h"
#include "bench/generated_tickets.h"
#include "server/index/indexed_ticket.h"
#include "server/index/reindex.h"
#include "server/index/sqlite_index.h"
#include "server/ticket_record.h"

// The desk's index at the size of years of tickets: 100,000 generated tickets in a real file,
// then the list's first page, a filtered page, a full-text search and one ticket by id. Before
// the benchmarks it prints the file's size and the time to rebuild an index from records.
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTickets = 100'000;
// Records written for the rebuild: enough for a steady rate without filling a disk.
constexpr std::size_t kRebuildRecords = 20'000;

// The folder is made at the first call and its path kept, so every caller, including the removal
// in main, means the same one.
std::string folder() {
  static const std::string made = FileAccess::makeTemporaryFolder().value();
  return made;
}

SqliteIndex& filled() {
  static SqliteIndex* index = [] {
    auto* made = new SqliteIndex(folder() + "/index.sqlite3");
    GeneratedTickets generated;
    std::vector<IndexedTicket> batch;
    for (std::size_t n = 0; n < kTickets; ++n) {
      batch.push_back(generated.ticket(n));
      if (batch.size() == 1000) {
        made->putAll(batch);
        batch.clear();
      }
    }
    made->putAll(batch);
    return made;
  }();
  return *index;
}

void BM_FirstPage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(filled().query({}));
}
void BM_FilteredPage(benchmark::State& state) {
  const TicketQuery query{
      .macOSVersion = "14", .pluginVersion = "1.4.0", .verdict = TicketVerdict::quorvelCrashed};
  for (auto _ : state) benchmark::DoNotOptimize(filled().query(query));
}
void BM_FullTextSearch(benchmark::State& state) {
  const TicketQuery query{.text = "crackling dropout"};
  for (auto _ : state) benchmark::DoNotOptimize(filled().query(query));
}
void BM_RareWordSearch(benchmark::State& state) {
  const TicketQuery query{.text = "processBlock sidechain license"};
  for (auto _ : state) benchmark::DoNotOptimize(filled().query(query));
}
void BM_DeepPage(benchmark::State& state) {
  const TicketQuery query{.pageSize = 50, .page = 1000};
  for (auto _ : state) benchmark::DoNotOptimize(filled().query(query));
}
void BM_Find(benchmark::State& state) {
  const std::string id = filled().query({.pageSize = 1, .page = 40'000}).tickets.at(0).id;
  for (auto _ : state) benchmark::DoNotOptimize(filled().find(id));
}
void BM_Put(benchmark::State& state) {
  GeneratedTickets generated;
  std::size_t n = kTickets;
  for (auto _ : state) filled().put(generated.ticket(n++));
}

BENCHMARK(BM_FirstPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilteredPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullTextSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RareWordSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeepPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Find)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Put)->Unit(benchmark::kMicrosecond);

// Records as the server writes them, with nested facts, and no archives beside them: the
// rebuild then reads each record only.
void writeRecords(const std::string& data) {
  GeneratedTickets generated;
  for (std::size_t n = 0; n < kRebuildRecords; ++n) {
    const IndexedTicket t = generated.ticket(n);
    std::ofstream(data + "/" + t.id + ".json") << TicketRecord::text(GeneratedBundles::record(t));
  }
}

void reportSizeAndRebuild() {
  // The index must be filled before its files can be measured.
  filled();
  std::error_code error;
  // The write-ahead log is shown apart because committed pages can still be there and not yet in
  // the main file.
  std::printf("index of %zu tickets: %.1f MB (+ %.1f MB WAL)\n", filled().count(),
              static_cast<double>(fs::file_size(folder() + "/index.sqlite3")) / 1e6,
              static_cast<double>(fs::file_size(folder() + "/index.sqlite3-wal", error)) / 1e6);
  const std::string data = folder() + "/records";
  fs::create_directory(data);
  writeRecords(data);
  const auto start = std::chrono::steady_clock::now();
  const TicketReindex::Counts counts = TicketReindex::rebuild(data);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("rebuild from %zu records: %.2f s (%zu indexed, %zu skipped), %.0f records/s\n",
              counts.records, took.count(), counts.indexed, counts.skipped,
              static_cast<double>(counts.records) / took.count());
  // The scope destroys the second connection at once, so the figure covers opening and closing.
  const auto openStart = std::chrono::steady_clock::now();
  { SqliteIndex reopened(folder() + "/index.sqlite3"); }
  const std::chrono::duration<double> opened = std::chrono::steady_clock::now() - openStart;
  std::printf("open of the 100,000-ticket index with its quick check: %.0f ms\n",
              opened.count() * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The library takes its own flags out of argv first. The report comes next whatever benchmarks
    // are chosen, so even a narrow filter pays for the fill.
    benchmark::Initialize(&argc, argv);
    reportSizeAndRebuild();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(folder());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvel-index-bench: %s\n", error.what());
    return 1;
  }
}
