#include "bundle/bundle_folder.h"

#include <unordered_set>

#include "collect/file_access.h"
#include "collect/text.h"

namespace BundleBuilder {
namespace {

class FolderWriter {
 public:
  explicit FolderWriter(std::string folder) : folder_(std::move(folder)) {}

  std::error_code write(const std::string& relative, std::string_view bytes) {
    if (std::error_code error = FileAccess::writeAtomically(folder_ + "/" + relative, bytes)) {
      return error;
    }
    if (written_.insert(relative).second) files_.push_back(relative);
    return {};
  }

  std::error_code writeRawLogs(const std::vector<RawLog>& logs) {
    for (const RawLog& log : logs) {
      if (!isSafeRawLogName(log.name)) continue;
      if (std::error_code error = write("raw/" + log.name, log.content)) return error;
    }
    return {};
  }

  std::vector<std::string>& files() { return files_; }

 private:
  std::string folder_;
  std::vector<std::string> files_;
  std::unordered_set<std::string> written_;
};

}  // namespace

bool isSafeRawLogName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos &&
         Text::isValidUtf8(name);
}

Result<std::vector<std::string>> writeBundleFolder(
    const std::string& folder, const CollectedData& data,
    const std::function<std::string()>& renderSummary) {
  if (std::error_code error = FileAccess::createFolder(folder)) return error;
  if (std::error_code error = FileAccess::createFolder(folder + "/raw")) return error;
  FolderWriter writer(folder);
  const std::pair<const char*, const std::string*> texts[] = {
      {"luna-errors.txt", &data.lunaErrors},    {"auval-output.txt", &data.auvalOutput},
      {"au-crashes.txt", &data.auCrashes},      {"system-audio.txt", &data.systemAudio},
      {"au-system-log.txt", &data.auSystemLog}, {"plugin-list.txt", &data.pluginList},
  };
  for (const auto& [name, text] : texts) {
    if (std::error_code error = writer.write(name, *text)) return error;
  }
  writer.files().push_back("raw/");
  if (std::error_code error = writer.writeRawLogs(data.rawLunaLogs)) return error;
  if (std::error_code error = writer.writeRawLogs(data.rawUAPWLogs)) return error;
  if (std::error_code error = writer.write("SUMMARY.md", renderSummary())) return error;
  return std::move(writer.files());
}

}  // namespace BundleBuilder
