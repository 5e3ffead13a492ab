#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "collect/collected_data.h"

namespace BundleBuilder {

// One entry of the bundle folder: a path relative to the folder ("raw/" for the sub-folder) and
// the bytes the file holds, pointing into the collected record or the rendered summary; a raw log's
// bytes are its snapshot's instead, linked into place rather than written again.
struct BundleFile {
  std::string path;
  std::string_view content;
  const LogSnapshot* snapshot = nullptr;

  bool isFolder() const { return path.ends_with('/'); }
};

// True when a raw log's name can only ever name a file directly inside raw/: not empty, not "."
// or "..", no "/" and no NUL byte, and valid UTF-8 (the archive marks its names as UTF-8).
// A folder listing never yields anything else; a record that does is left out rather than renamed
// into something that could collide with a real log.
bool isSafeRawLogName(std::string_view name);

// The rendered texts of one bundle, beside the record's own.
struct BundleTexts {
  std::string_view summary{};
  std::string_view crashAnalysis{};
  std::string_view collectionNotes{};
  std::string_view facts{};
};

// The folder's entries in writing order: the six collected texts, crash-analysis.txt,
// collection-notes.txt, facts.json, raw/, the raw LUNA and then UAPW logs in list order, and
// SUMMARY.md last. A raw name that repeats an earlier one keeps the place of the first and the
// content of the last, as writing them in turn would leave them.
std::vector<BundleFile> bundleFiles(const CollectedData& data, const BundleTexts& texts);

// Creates `folder` (in a parent that exists) and its raw/ sub-folder, then writes each file
// atomically and unchanged, in order (folder entries are skipped: raw/ is the only one); a snapshot
// is linked into place, or copied where it cannot be linked (another file system). Fails with the
// first folder or write error, passed on unchanged; later files are not written.
std::error_code writeBundleFolder(const std::string& folder, const std::vector<BundleFile>& files);

}  // namespace BundleBuilder
