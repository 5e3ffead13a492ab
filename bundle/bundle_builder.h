#pragma once

#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "base/file_access.h"
#include "bundle/build_failure.h"
#include "bundle/redact_by_default.h"
#include "bundle/redaction.h"
#include "collect/collected_data.h"

namespace BundleBuilder {

// Where the build reads the time.
using Clock = std::function<FileAccess::TimePoint()>;

// What a caller may choose per build.
struct BuildOptions {
  // Replace the home folder, the account name and the full name in every text of the bundle
  // (see Redaction); the summary then says so.
  bool redact = redactByDefault();
  // Whose identity to remove; the current user's when absent.
  std::optional<Redaction::Identity> identity = std::nullopt;
  // Where the archive goes: the Desktop when empty.
  std::string folder{};
  // Read once for the moment that names the archive and its folder and stamps SUMMARY.md's
  // "Generated" line and facts.json; again only when that name is taken (see build()).
  Clock clock = FileAccess::now;
};

}  // namespace BundleBuilder

// A build's end: the archive's absolute path, or why there is none.
struct BuildOutcome {
  static BuildOutcome made(std::string path) { return {std::move(path), std::nullopt}; }
  static BuildOutcome failed(BuildFailure why) { return {{}, std::move(why)}; }

  bool ok() const { return !failure.has_value(); }
  explicit operator bool() const { return ok(); }
  // The failure's error; no error when the archive was made.
  std::error_code error() const { return failure ? failure->error : std::error_code(); }

  std::string archivePath;  // empty when the build failed
  std::optional<BuildFailure> failure;
};

namespace BundleBuilder {

// Writes the record and the note as a bundle folder (the six texts, crash-analysis.txt,
// collection-notes.txt, facts.json, raw/ with the raw logs, SUMMARY.md) in a fresh private
// temporary folder, and packs it into quorvel-diagnostics-YYYY-MM-DDThh-mm-ssZ.zip (UTC, the moment
// read from the options' clock as the build starts) in the options' folder or the Desktop, which
// is created when missing. The archive's top-level entry is the bundle folder, named like the
// archive. An existing file is never replaced: when the name is taken the build waits for the
// next second and takes a new name. Yields the archive's absolute path (a relative $HOME is taken
// against the working directory). Fails with the file error of the first folder or file that
// could not be made (temporary folder, bundle folder, a bundle file, the archive's folder, the
// archive), passed on unchanged with the folder it concerns, or with BuildError::zipFailed when no
// free name was found; nothing is left in the archive's folder then. When $TMPDIR cannot take the
// temporary folder, it is made hidden in the archive's folder instead (see TemporaryFolder); it
// is removed on every way out.
BuildOutcome build(const CollectedData& data, const std::string& userNote,
                   const BuildOptions& options = {});

}  // namespace BundleBuilder
