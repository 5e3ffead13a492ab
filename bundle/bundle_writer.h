#pragma once

#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "base/file_access.h"
#include "base/result.h"
#include "bundle/build_error.h"
#include "bundle/redact_by_default.h"
#include "bundle/redaction.h"
#include "collect/collected_data.h"

namespace BundleBuilder {

// Writes the record and the note as a bundle folder (the six texts, crash-analysis.txt,
// collection-notes.txt, facts.json, raw/ with the raw logs, SUMMARY.md) in a fresh private
// temporary folder, and packs it into quorvel-diagnostics-YYYY-MM-DDThh-mm-ssZ.zip (UTC, the moment
// the build starts) in the Desktop folder, which is created when missing. The archive's top-level
// entry is the bundle folder, named like the archive. An existing file is never replaced: when the
// name is taken the build waits for the next second and takes a new name. Yields the archive's
// absolute path (a relative $HOME is taken against the working directory). Fails with the file
// error of the first folder or file that could not be made (temporary folder, bundle folder, a
// bundle file, the Desktop folder, the archive), passed on unchanged, or with
// BuildError::zipFailed when no free name was found; nothing is left on the Desktop then. When
// $TMPDIR cannot take the temporary folder, it is made hidden in the archive's folder instead
// (see TemporaryFolder); it is removed on every way out.
Result<std::string> build(const CollectedData& data, const std::string& userNote);

// Where the build reads the time: the bundle's name and the summary's "Generated" line.
using Clock = std::function<FileAccess::TimePoint()>;

// The same build with the clock given, so that tests can fix the moment. (A distinct name keeps
// build() usable as a plain function value.) `folder` takes the Desktop's place when not empty.
Result<std::string> buildWithClock(const CollectedData& data, const std::string& userNote,
                                   const Clock& clock, const std::string& folder = {});

}  // namespace BundleBuilder

// A build's outcome as the command line reports it: the archive, or the error together with the
// folder it concerns (the temporary folder's parent, the bundle folder, or the archive's folder).
struct BuildOutcome {
  BuildOutcome(Result<std::string> result)  // NOLINT(google-explicit-constructor)
      : archive(std::move(result)) {}
  BuildOutcome(Result<std::string> result, std::string folder)
      : archive(std::move(result)), failedFolder(std::move(folder)) {}

  Result<std::string> archive;
  std::string failedFolder;  // empty when the build succeeded or the folder is not known
};

namespace BundleBuilder {

// The build with the archive in `folder` (the Desktop when empty), under the same rules: created
// when missing, never replacing an existing file. A failure names the folder it concerns.
BuildOutcome buildInto(const CollectedData& data, const std::string& userNote,
                       const std::string& folder);

// What a caller may choose per build.
struct BuildOptions {
  // Replace the home folder, the account name and the full name in every text of the bundle
  // (see Redaction); the summary then says so.
  bool redact = redactByDefault();
  // Whose identity to remove; the current user's when absent.
  std::optional<Redaction::Identity> identity = std::nullopt;
  // Where the archive goes: the Desktop when empty.
  std::string folder{};
};

// The build with its options: the archive, or the error with the folder it concerns.
BuildOutcome buildInto(const CollectedData& data, const std::string& userNote,
                       const BuildOptions& options);

// The same build with its options and clock given; fails as build() does.
Result<std::string> buildWithOptions(const CollectedData& data, const std::string& userNote,
                                     const BuildOptions& options,
                                     const Clock& clock = FileAccess::now);

}  // namespace BundleBuilder
