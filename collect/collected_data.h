#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collect/evidence_records.h"

class TemporaryFolder;

// Plain value records that carry one run's evidence from the collectors to the bundle.
// Facts are stored as display text, never as numbers: support reads them as they were shown.

// How a stage's text begins when the stage failed (the reason follows, then ")"): the summary shows
// it as it is rather than read it as findings.
inline constexpr std::string_view kNotCollectedPrefix = "(could not be collected: ";

// A raw log as it was when it was collected: a private copy in the run's temporary folder, never
// the live file, so that what was checked is what is packed however the log changes meanwhile.
// The folder lives as long as a snapshot in it: dropping the record removes it.
struct LogSnapshot {
  std::shared_ptr<const TemporaryFolder> folder;
  std::string path;        // empty when nothing was kept
  std::uint64_t size = 0;  // the file holds exactly this many bytes, valid UTF-8

  // Two snapshots are equal when they hold the same bytes, wherever they are kept.
  friend bool operator==(const LogSnapshot& a, const LogSnapshot& b);
};

struct RawLog {
  std::string name;      // the file name as shown (Text::printableName), no folder part
  LogSnapshot snapshot;  // the whole file, or empty when it could not be read as UTF-8

  friend bool operator==(const RawLog&, const RawLog&) = default;
};

struct SystemInfo {
  std::string macOSVersion;
  std::string cpuModel;
  std::string ramGB;
  std::vector<std::string> detectedDAWs;
  bool quorvelAUInstalled = false;
  std::string quorvelAUPath;
  bool quorvelVST3Installed = false;
  std::string quorvelAUVersion;

  friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
};

struct CollectedData {
  std::string lunaErrors;
  std::string auvalOutput;
  // The crash-report excerpts, or the sentence that stands for them. Many excerpts are kept on
  // disk instead: then auCrashes is empty and auCrashExcerpts holds them.
  std::string auCrashes;
  LogSnapshot auCrashExcerpts;
  std::string systemAudio;
  std::string auSystemLog;
  std::string pluginList;
  std::vector<RawLog> rawLunaLogs;
  std::vector<RawLog> rawUAPWLogs;
  SystemInfo systemInfo;
  std::vector<CrashReportAnalysis> crashAnalyses;  // newest first
  MoreFacts moreFacts;
  std::vector<CollectionNote> collectionNotes;

  friend bool operator==(const CollectedData&, const CollectedData&) = default;
};
