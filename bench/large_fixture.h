#pragma once

#include <cstdint>
#include <string>

// A seeded, Mac-shaped home folder as large as a bad day's support bundle, for the benchmarks:
//   <root>/home/Library/Logs/Universal Audio: 7 LUNA logs (~40 MB each, ~1 % marker lines,
//     some non-ASCII text) and 12 UAPW logs (~8 MB each);
//   <root>/home/Library/Logs/DiagnosticReports: 400 reports (~150 KB each) spread over 60 days,
//     about half of them audio-related;
//   <root>/home/Library/Audio/Plug-Ins/{Components,VST3}: a few plug-in bundles;
//   <root>/system.log: ~50 MB of unified-log output in the default style;
//   <root>/bin: fake sw_vers, sysctl, auval, system_profiler and log (log prints system.log).
// `scale` multiplies every size (not the file counts); 1.0 is the full fixture. `varied` gives the
// LUNA lines IDs, paths and figures that differ from line to line, as real session logs have,
// and each LUNA log a different share of base64 state dumps; every other UAPW log becomes a
// driver trace with hex bytes, and the reports come in all three forms (JSON .ips, the older .ips
// with a text body, .crash), so the files compress at different ratios. The same seed
// and scale always give the same bytes. Files already present with the right size are kept.
struct LargeFixture {
  std::string root;
  std::string home;
  std::string bin;
  std::string systemLog;
};

LargeFixture makeLargeFixture(const std::string& root, double scale = 1.0, bool varied = false,
                              std::uint32_t seed = 20261216);

// The scale from QUORVEL_BENCH_SCALE, 1.0 when unset; the root from QUORVEL_BENCH_FIXTURE, else
// a folder under the system's temporary directory.
double benchScale();
// True when QUORVEL_BENCH_VARIETY is "varied".
bool benchVaried();
std::string benchFixtureRoot();
