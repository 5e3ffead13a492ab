/*
 * Fills one SQLite index in a temporary folder, reports on its size, rebuild and reopening, then
 * times reads and inserts against it. filled() builds the index at its first call and returns the
 * same one afterwards; main makes that first call before any benchmark starts, so no timing
 * includes the fill. Generated supplies both the index's tickets and the rebuild's records from a
 * fixed seed. The insert benchmark changes the shared index and is registered last, so the others
 * read it as it was filled.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "base/file_access.h"
#include "server/index/indexed_ticket.h"
#include "server/index/reindex.h"
#include "server/index/sqlite_index.h"
#include "server/ticket_id.h"
#include "server/ticket_record.h"

// The desk's index at the size of years of tickets: 100,000 generated tickets in a real file,
// then the list's first page, a filtered page, a full-text search and one ticket by id. Before
// the benchmarks it prints the file's size and the time to rebuild an index from records.
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTickets = 100'000;
// Records written for the rebuild: enough for a steady rate without filling a disk.
constexpr std::size_t kRebuildRecords = 20'000;
constexpr std::int64_t kFirstReceived = 1'735'689'600;  // 2025-01-01T00:00:00Z

constexpr std::array<const char*, 6> kMacOS = {"13.6.7", "14.4.1", "14.5",
                                               "14.6.1", "15.0",   "15.1"};
constexpr std::array<const char*, 4> kPlugin = {"1.3.2", "1.4.0", "1.4.1", "1.5.0"};
constexpr std::array<const char*, 24> kWords = {
    "freezes",  "crackling", "silence", "latency", "reverb",     "bypass",    "session", "export",
    "bounce",   "dropout",   "buffer",  "preset",  "automation", "sidechain", "graphic", "license",
    "activate", "update",    "resize",  "window",  "midi",       "stereo",    "mono",    "tempo"};
// processBlock occurs in these frames but not in kWords, so a search for it can match a ticket
// only through a crash report's text.
constexpr std::array<const char*, 5> kFrames = {
    "QuorvelReverb::processBlock(float**, int) + 412", "AUBase::DoRender + 96",
    "juce::MessageManager::runDispatchLoop + 40", "__pthread_kill + 8", "objc_msgSend + 28"};

// The fixed seed gives every new Generated the same run of values, whereas ids come from
// TicketId::make(). Adding, removing or reordering a draw changes all values after it, and so the
// data that the queries meet.
struct Generated {
  std::mt19937 random{20260508};

  template <std::size_t N>
  const char* pick(const std::array<const char*, N>& choices) {
    // The distribution includes both ends, hence N - 1.
    return choices[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
  }

  std::string sentence(int words) {
    std::string text;
    for (int i = 0; i < words; ++i) text += std::string(i ? " " : "") + pick(kWords);
    return text;
  }

  IndexedTicket ticket(std::size_t n) {
    IndexedTicket t;
    t.id = TicketId::make();
    // Tickets arrive five minutes apart in the order of n, so the last of 100,000 comes 29,999,700
    // s, about 347 days, after the first.
    t.received = kFirstReceived + static_cast<std::int64_t>(n) * 300;
    t.macOSVersion = pick(kMacOS);
    t.auVersion = pick(kPlugin);
    // About a third of the tickets have no VST3 version; the others repeat the AU's.
    t.vst3Version = random() % 3 ? t.auVersion : "";
    t.hostDaws = {"LUNA", "Logic Pro"};
    t.crashReports = static_cast<std::int64_t>(random() % 4);
    // Draws only when there is a report, so a ticket without reports never counts a crash in the
    // plug-in. The value is 0 or 1 and cannot exceed the number of reports.
    t.quorvelCrashes = *t.crashReports ? static_cast<std::int64_t>(random() % 2) : 0;
    t.validation = random() % 10 ? ValidationOutcome::passed : ValidationOutcome::failed;
    t.validationVerdict = t.validation == ValidationOutcome::failed ? "* * FAIL" : "* * PASS";
    t.userNote = sentence(12) + "\n" + sentence(20);
    t.searchText = "ERROR: " + sentence(6) + "\n";
    // One exception line and one frame for each report, so tickets have up to three frames to
    // search.
    for (std::int64_t r = 0; r < *t.crashReports; ++r) {
      t.searchText += std::string("EXC_BAD_ACCESS (SIGSEGV)\n") + pick(kFrames) + "\n";
    }
    return t;
  }
};

// The folder is made at the first call and its path kept, so every caller, including the removal
// in main, means the same one.
std::string folder() {
  static const std::string made = FileAccess::makeTemporaryFolder().value();
  return made;
}

SqliteIndex& filled() {
  // Held by a pointer that is not deleted, so the index stays open until the process ends, also
  // while a second connection is timed.
  static SqliteIndex* index = [] {
    auto* made = new SqliteIndex(folder() + "/index.sqlite3");
    Generated generated;
    std::vector<IndexedTicket> batch;
    for (std::size_t n = 0; n < kTickets; ++n) {
      batch.push_back(generated.ticket(n));
      // Batches of 1000 keep few tickets in memory at once and spare a call for each one.
      if (batch.size() == 1000) {
        made->putAll(batch);
        batch.clear();
      }
    }
    // Takes whatever is left over: nothing for 100,000 tickets, but it is needed as soon as
    // kTickets is no multiple of 1000.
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
  // About 50,000 tickets come before this page, half of the index, so the cost of skipping rows
  // shows.
  const TicketQuery query{.pageSize = 50, .page = 1000};
  for (auto _ : state) benchmark::DoNotOptimize(filled().query(query));
}
void BM_Find(benchmark::State& state) {
  // The id is fetched before the loop and comes from well inside the list. at(0) throws if that
  // page is empty, which happens when kTickets drops below 40,000.
  const std::string id = filled().query({.pageSize = 1, .page = 40'000}).tickets.at(0).id;
  for (auto _ : state) benchmark::DoNotOptimize(filled().find(id));
}
void BM_Put(benchmark::State& state) {
  // Numbering goes on at kTickets, so new tickets are dated after all those of the fill.
  // Generating the ticket is part of the measured time.
  Generated generated;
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
  // A new generator starts from the same seed, so apart from their ids these records repeat the
  // first 20,000 tickets of the index.
  Generated generated;
  for (std::size_t n = 0; n < kRebuildRecords; ++n) {
    const IndexedTicket t = generated.ticket(n);
    const nlohmann::json facts = {
        {"schemaVersion", 1},
        {"system", {{"macOSVersion", t.macOSVersion}}},
        {"plugin", {{"auVersion", t.auVersion}, {"vst3Version", t.vst3Version}}},
        {"daws", {{"detected", t.hostDaws}}},
        {"auval", {{"verdict", t.validationVerdict}}},
        {"crashReports",
         {{"found", *t.crashReports > 0},
          {"counts", {{"quorvelOnCrashingThread", *t.quorvelCrashes}}},
          {"reports", nlohmann::json::array({{{"exceptionType", "EXC_BAD_ACCESS"}}})}}},
        {"userNote", t.userNote}};
    const TicketRecord::Reception reception{.ticket = t.id,
                                            .receivedUtc = TicketRecord::utcText(t.received),
                                            .size = 1,
                                            .sha256 = "",
                                            .clientAddress = "127.0.0.1",
                                            .userAgent = "",
                                            .tokenFingerprint = ""};
    std::ofstream(data + "/" + t.id + ".json")
        << TicketRecord::text(TicketRecord::make(reception, {.facts = facts, .notRead = {}}));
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
