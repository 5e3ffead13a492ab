#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Plain value records for the evidence that goes beyond the summary's own facts: what each
// selected crash report says about the plug-in, a DAW's application and an audio device, and how
// each command and file of the run fared. Texts are display text, as with the other records.

// Whether the plug-in took part in a crash, as far as the report shows.
enum class CrashVerdict {
  quorvelOnCrashingThread,
  quorvelLoadedElsewhere,
  quorvelNotLoaded,
  unreadable,
};

struct CrashReportAnalysis {
  std::string reportName{};  // the file name in the reports folder
  std::string format{};      // "ips" or "crash"
  std::chrono::system_clock::time_point modified{};
  std::string reportTime{};  // as the report writes it; empty when it gives none
  std::string hostProcess{};
  std::string hostVersion{};
  std::string osVersion{};
  std::string exceptionType{};
  std::string crashedThread{};           // the thread's number as the report gives it
  std::vector<std::string> topFrames{};  // the crashing thread's first frames, innermost first
  CrashVerdict verdict = CrashVerdict::unreadable;
  std::string quorvelVersion{};  // from the image list, when the plug-in was loaded
  std::string problem{};         // why the report could not be read

  friend bool operator==(const CrashReportAnalysis&, const CrashReportAnalysis&) = default;
};

struct DawVersion {
  std::string daw{};          // the display name of the detected DAW
  std::string application{};  // the application bundle's file name, e.g. "Logic Pro.app"
  std::string version{};      // its CFBundleShortVersionString; empty when unreadable

  friend bool operator==(const DawVersion&, const DawVersion&) = default;
};

struct AudioDevice {
  std::string name{};        // empty when no device is marked as the default
  std::string sampleRate{};  // as the hardware report gives it, e.g. "48000"

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// How one command or one file of the run fared.
enum class NoteOutcome {
  ran,         // the command ran and gave output
  noOutput,    // the runner gave nothing: not found, failed to start, or not UTF-8
  notFound,    // the command does not exist on this machine
  notUtf8,     // the output was not valid UTF-8 and was dropped
  timedOut,    // stopped at the time bound; what it printed so far was kept
  cutAtCap,    // the output was longer than the runner keeps
  unreadable,  // a file or folder that could not be read
  applied,     // a step of the bundle itself, such as redaction
};

struct CollectionNote {
  std::string subject{};  // the command line, or the file's or folder's path
  NoteOutcome outcome = NoteOutcome::ran;
  std::string detail{};  // why, when there is more to say than the outcome
  std::optional<std::chrono::milliseconds> elapsed{};  // commands only

  friend bool operator==(const CollectionNote&, const CollectionNote&) = default;
};
