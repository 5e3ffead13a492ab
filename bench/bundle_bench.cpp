// The bundle writer over the large fixture's raw LUNA and UAPW logs, against Info-ZIP's
// `zip -r -q` (deflate level 6) of the very same bundle folder. Every benchmark measures wall
// time: the writer compresses on several threads and zip runs as a child process.
// bench/compare-zip runs them in one sitting and prints the time and size ratios.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "bench/large_fixture.h"
#include "bundle/bundle_builder.h"
#include "bundle/bundle_folder.h"
#include "bundle/desktop_archive.h"
#include "bundle/redaction.h"
#include "bundle/snapshot_placement.h"
#include "bundle/summary.h"
#include "bundle/timestamps.h"
#include "bundle/zip_archive.h"
#include "collect/luna_logs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A run's record as the collectors leave it: the fixture's logs snapshotted and scanned by the
// real collector, with HOME pointing at the fixture for that step only.
CollectedData fixtureData(const LargeFixture& fixture) {
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  ::setenv("HOME", fixture.home.c_str(), 1);
  CollectedData data;
  DiagnosticsCollector::collectLunaLogs(data);
  ::setenv("HOME", home.c_str(), 1);
  data.commands.auvalOutput =
      "VALIDATING AUDIO UNIT: aufx - Kzmq - Vtrh\nAU VALIDATION SUCCEEDED.\n* * PASS";
  data.files.auCrashes = "(no relevant crash reports in last 30 days)";
  data.commands.systemAudio = "Audio:\n\n    Devices:\n\n        Apollo Twin X:";
  data.commands.auSystemLog = "(no AU system log errors in last 1hr)";
  data.commands.pluginList = "=== Components ===\nQuorvel.component\nOther.component";
  SystemFacts& facts = data.commands.system;
  facts.mac.macOSVersion = "14.6.1";
  facts.mac.cpuModel = "Apple M2 Pro";
  facts.mac.ramGB = "32 GB";
  facts.daws.detected = {"LUNA"};
  facts.plugin.auInstalled = true;
  facts.plugin.auPath = "/x";
  facts.plugin.vst3Installed = true;
  facts.plugin.auVersion = "1.4.0";
  return data;
}

std::uint64_t rawBytes(const CollectedData& data) {
  std::uint64_t total = 0;
  for (const auto* logs : {&data.files.rawLunaLogs, &data.files.rawUAPWLogs}) {
    for (const RawLog& log : *logs) total += log.snapshot.size;
  }
  return total;
}

// One process-wide scratch home beside the fixture: HOME (so the Desktop) and TMPDIR point into it.
struct Scratch {
  LargeFixture fixture = makeLargeFixture(benchFixtureRoot(), benchScale(), benchVaried());
  fs::path root = freshFolder();
  CollectedData data = fixtureData(fixture);
  std::string summary = BundleBuilder::buildSummary(data, "bench");
  std::vector<BundleBuilder::BundleFile> files =
      BundleBuilder::bundleFiles(data, {.summary = summary});
  fs::path folder;  // the bundle folder written once, for zip -r

  Scratch() {
    fs::create_directories(root / "home");
    fs::create_directories(root / "tmp");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    folder = root / BundleBuilder::bundleName(FileAccess::now());
    if (BundleBuilder::writeBundleFolder(folder, files)) std::abort();
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { fs::remove_all(root); }
  fs::path desktop() const { return root / "home/Desktop"; }

  static fs::path freshFolder() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-bundle-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }
};

Scratch& scratch() {
  static Scratch instance;
  return instance;
}

// Processor time (user and system, all threads) of this process or of its waited-for children:
// a figure that other work on the machine disturbs far less than wall time.
double processorSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void report(benchmark::State& state, std::uint64_t archiveBytes, double cpuSeconds) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rawBytes(scratch().data)));
  state.counters["archive_bytes"] = static_cast<double>(archiveBytes);
  state.counters["cpu_s"] = benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
}

std::string archivePathOf(const BuildOutcome& built) {
  return built.archivePath;
}
std::string archivePathOf(const Result<std::string>& archive) {
  return archive.value();
}

// Times makeArchive() per iteration, removing each archive (and the Desktop) untimed.
template <class MakeArchive>
void measureArchives(benchmark::State& state, MakeArchive makeArchive) {
  Scratch& s = scratch();
  std::uint64_t size = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double start = processorSeconds(RUSAGE_SELF);
    const auto archive = makeArchive(s);
    cpu += processorSeconds(RUSAGE_SELF) - start;
    if (!archive) state.SkipWithError(archive.error().message().c_str());
    state.PauseTiming();
    size = archive ? fs::file_size(archivePathOf(archive)) : 0;
    fs::remove_all(s.desktop());
    state.ResumeTiming();
  }
  report(state, size, cpu);
}

// The whole writer: summary, bundle folder in the temporary folder and, alongside, the archive on
// the Desktop. zip -r gets the folder for free, so this is the conservative comparison.
void BM_BundleBuild(benchmark::State& state) {
  measureArchives(state, [](Scratch& s) { return BundleBuilder::build(s.data, "bench"); });
}

// The same build with redaction on: every text and raw log searched for the home folder, the
// account name and the full name, and the record copied with them replaced.
void BM_BundleBuildRedacted(benchmark::State& state) {
  measureArchives(state, [](Scratch& s) {
    const Redaction::Identity identity{
        .homeFolder = s.fixture.home, .accountName = "musician", .fullName = "Sam Musician"};
    return BundleBuilder::build(s.data, "bench", {.redact = true, .identity = identity});
  });
}

// Redaction alone: every text and raw log of the record searched and copied with the user's home
// folder and names replaced, the logs a window at a time into snapshots beside them. The fixture's
// logs name /Users/mara in many lines, so the replacing is measured as well as the searching.
void BM_RedactRecord(benchmark::State& state) {
  Scratch& s = scratch();
  const Redaction::Rules rules(Redaction::Identity{
      .homeFolder = "/Users/mara", .accountName = "mara", .fullName = "Mara Lind"});
  double cpu = 0;
  for (auto _ : state) {
    const double start = processorSeconds(RUSAGE_SELF);
    const CollectedData redacted = Redaction::redact(s.data, rules);
    benchmark::DoNotOptimize(redacted.files.rawLunaLogs.data());
    cpu += processorSeconds(RUSAGE_SELF) - start;
    state.PauseTiming();
    for (const RawLog& log : redacted.files.rawLunaLogs) fs::remove(log.snapshot.path);
    for (const RawLog& log : redacted.files.rawUAPWLogs) fs::remove(log.snapshot.path);
    state.ResumeTiming();
  }
  report(state, 0, cpu);
}

// Only the archive step, from the same texts: the work zip -r does.
void BM_ArchiveFolder(benchmark::State& state) {
  measureArchives(state, [](Scratch& s) {
    return BundleBuilder::archiveInto(FileAccess::desktopFolder(), s.files, FileAccess::now(),
                                      FileAccess::now);
  });
}

// The zip writer alone at a given deflate level and number of workers.
void BM_ZipArchiveWrite(benchmark::State& state) {
  Scratch& s = scratch();
  std::vector<ZipArchive::Entry> entries = {{"b/", ""}};
  std::vector<ScopedFd> handles;
  for (const auto& file : s.files) {
    if (file.snapshot == nullptr) {
      entries.push_back({"b/" + file.path, file.content});
      continue;
    }
    Result<ScopedFd> handle = BundleBuilder::openSnapshot(*file.snapshot);
    if (!handle) std::abort();
    entries.push_back({"b/" + file.path, {}, handle.value().get(), file.snapshot->size});
    handles.push_back(std::move(handle).value());
  }
  const std::string path = (s.root / "level.zip").string();
  std::uint64_t size = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double start = processorSeconds(RUSAGE_SELF);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::error_code error =
        ZipArchive::write(fd, entries,
                          {.modified = FileAccess::now(),
                           .level = static_cast<int>(state.range(0)),
                           .workers = static_cast<unsigned>(state.range(1))});
    ::close(fd);
    cpu += processorSeconds(RUSAGE_SELF) - start;
    if (error) state.SkipWithError(error.message().c_str());
    size = fs::file_size(path);
  }
  fs::remove(path);
  report(state, size, cpu);
}

// Info-ZIP's zip at its default level over the same folder, run from its parent so that the
// archive's top-level entry is the folder, as ours.
void BM_ZipCommand(benchmark::State& state) {
  Scratch& s = scratch();
  const std::string archive = (s.root / "zip-r.zip").string();
  const std::string name = s.folder.filename().string();
  std::uint64_t size = 0;
  double cpu = 0;
  for (auto _ : state) {
    fs::remove(archive);
    const double start = processorSeconds(RUSAGE_CHILDREN);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, s.root.c_str());
    const char* argv[] = {"zip", "-r", "-q", archive.c_str(), name.c_str(), nullptr};
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, "zip", &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
      ::waitpid(pid, &status, 0);
    }
    cpu += processorSeconds(RUSAGE_CHILDREN) - start;
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) state.SkipWithError("zip -r failed");
    size = fs::file_size(archive);
  }
  fs::remove(archive);
  report(state, size, cpu);
}

}  // namespace

BENCHMARK(BM_BundleBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BundleBuildRedacted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RedactRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ArchiveFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ZipCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ZipArchiveWrite)
    ->ArgNames({"level", "workers"})
    ->ArgsProduct({{4, 5, 6, 7}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

BENCHMARK_MAIN();
