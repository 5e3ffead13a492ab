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

// The system's facts, grouped by what each describes. The system stages fill them on the
// commands' lane: the machine, the plug-in's installation, the DAWs and the default devices.
struct MacFacts {
  std::string macOSVersion;
  std::string macOSBuild;
  std::string cpuModel;
  std::string ramGB;
  std::string macModel;

  friend bool operator==(const MacFacts&, const MacFacts&) = default;
};

struct PluginInstallation {
  bool auInstalled = false;
  std::string auPath;  // shown as Text::printableName makes it
  std::string auVersion;
  bool vst3Installed = false;
  std::string vst3Version;

  friend bool operator==(const PluginInstallation&, const PluginInstallation&) = default;
};

struct DawFacts {
  std::vector<std::string> detected;     // the DAWs whose log folder exists, in table order
  std::vector<DawVersion> applications;  // the detected DAWs' applications and their versions

  friend bool operator==(const DawFacts&, const DawFacts&) = default;
};

struct AudioDefaults {
  AudioDevice input;
  AudioDevice output;

  friend bool operator==(const AudioDefaults&, const AudioDefaults&) = default;
};

struct SystemFacts {
  MacFacts mac;
  PluginInstallation plugin;
  DawFacts daws;
  AudioDefaults audio;
  std::string toolVersion;  // this tool's own version

  friend bool operator==(const SystemFacts&, const SystemFacts&) = default;
};

// Each lane of the collection writes its own record, so that the run joins the two lanes'
// findings whole: a field added to either record cannot be left behind.

// What the commands' lane finds: the system's facts and the commands' outputs.
struct CommandFindings {
  SystemFacts system;
  std::string auvalOutput;
  std::string systemAudio;
  std::string auSystemLog;
  std::string pluginList;

  friend bool operator==(const CommandFindings&, const CommandFindings&) = default;
};

// What the files' lane finds: the logs and the crash reports.
struct FileFindings {
  std::string lunaErrors;
  std::vector<RawLog> rawLunaLogs;
  std::vector<RawLog> rawUAPWLogs;
  // The crash-report excerpts, or the sentence that stands for them. Many excerpts are kept on
  // disk instead: then auCrashes is empty and auCrashExcerpts holds them.
  std::string auCrashes;
  LogSnapshot auCrashExcerpts;
  std::vector<CrashReportAnalysis> crashAnalyses;  // newest first

  friend bool operator==(const FileFindings&, const FileFindings&) = default;
};

struct CollectedData {
  CommandFindings commands;
  FileFindings files;
  std::vector<CollectionNote> collectionNotes;  // in the stages' order

  friend bool operator==(const CollectedData&, const CollectedData&) = default;
};
