/*
 * Lays out the bundle folder in two steps: bundleFiles() lists the entries without touching the
 * disk, then writeBundleFolder() makes the folders and writes the entries in list order. The
 * entries hold views and pointers into the record and the rendered texts, so both must outlive the
 * list. An entry's snapshot pointer, when set, decides how its bytes reach the disk.
 */
#include "bundle/bundle_folder.h"

#include <sys/stat.h>

#include <unordered_map>

#include "base/file_access.h"
#include "base/posix_handles.h"
#include "base/text.h"
#include "bundle/snapshot_placement.h"

namespace BundleBuilder {
namespace {

void addRawLogs(std::vector<BundleFile>& files,
                std::unordered_map<std::string, std::size_t>& placed,
                const std::vector<RawLog>& logs) {
  for (const RawLog& log : logs) {
    if (!isSafeRawLogName(log.name)) continue;
    // `placed` maps a name to its index in `files` and is shared by both log lists. If the first
    // LUNA log, a.log, sits at index 10, a UAPW a.log finds 10 and only swaps the snapshot there.
    const auto [at, added] = placed.try_emplace(log.name, files.size());
    if (added) {
      files.push_back({"raw/" + log.name, {}, &log.snapshot});
    } else {
      files[at->second].snapshot = &log.snapshot;
    }
  }
}

}  // namespace

bool isSafeRawLogName(std::string_view name) {
  // The explicit length 2 keeps the NUL in the searched set; a view made from the bare literal
  // would stop before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos &&
         Text::isValidUtf8(name);
}

std::vector<BundleFile> bundleFiles(const CollectedData& data, const BundleTexts& texts) {
  std::vector<BundleFile> files = {
      {"luna-errors.txt", data.files.lunaErrors},
      {"auval-output.txt", data.commands.auvalOutput},
      {"au-crashes.txt", data.files.auCrashes,
       data.files.auCrashExcerpts.path.empty() ? nullptr : &data.files.auCrashExcerpts},
      {"system-audio.txt", data.commands.systemAudio},
      {"au-system-log.txt", data.commands.auSystemLog},
      {"plugin-list.txt", data.commands.pluginList},
      {"crash-analysis.txt", texts.crashAnalysis},
      {"collection-notes.txt", texts.collectionNotes},
      {"facts.json", texts.facts},
      {"raw/", {}},
  };
  std::unordered_map<std::string, std::size_t> placed;
  addRawLogs(files, placed, data.files.rawLunaLogs);
  addRawLogs(files, placed, data.files.rawUAPWLogs);
  files.push_back({"SUMMARY.md", texts.summary});
  return files;
}

namespace {

// One level only, never the parents: the bundle folder's parent is the run's temporary folder,
// and once a stopped run has removed that, nothing may make it again.
std::error_code makeOneFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  // Taken before stat(), whose own failure would overwrite errno.
  const std::error_code error = lastError();
  struct stat info {};
  // An existing folder is accepted, but a plain file of that name also gives file_exists, so the
  // type is checked.
  if (error == std::errc::file_exists && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return {};
  return error;
}

}  // namespace

std::error_code writeBundleFolder(const std::string& folder, const std::vector<BundleFile>& files) {
  if (std::error_code error = makeOneFolder(folder)) return error;
  if (std::error_code error = makeOneFolder(folder + "/raw")) return error;
  for (const BundleFile& file : files) {
    if (file.isFolder()) continue;
    const std::string path = folder + "/" + file.path;
    if (std::error_code error = file.snapshot != nullptr
                                    ? placeSnapshot(*file.snapshot, path)
                                    : FileAccess::writeAtomically(path, file.content)) {
      return error;
    }
  }
  return {};
}

}  // namespace BundleBuilder
