#include "tests/server/symbols/symbols_test_support.h"

#include <sys/wait.h>

#include <ctime>
#include <filesystem>

#include "base/file_access.h"
#include "server/index/crash_group_records.h"
#include "server/ticket_record.h"
#include "tests/server/symbols/plugin_build.h"

namespace SymbolsTestSupport {

Ran server(const std::vector<std::string>& args) {
  const std::string folder = FileAccess::makeTemporaryFolder().value();
  std::string command = QUORVEL_INGEST_SERVER;
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " >'" + folder + "/out' 2>'" + folder + "/err'";
  Ran ran;
  const int status = std::system(command.c_str());
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.out = FileAccess::readText(folder + "/out").value_or("");
  ran.err = FileAccess::readText(folder + "/err").value_or("");
  std::filesystem::remove_all(folder);
  return ran;
}

nlohmann::json result(const std::string& dataFolder, const std::string& ticket) {
  const auto text = FileAccess::readText(CrashGroupRecords::symbolsPath(dataFolder, ticket));
  return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

std::vector<std::string> positions(const nlohmann::json& frame) {
  std::vector<std::string> found;
  for (const auto& symbol : frame.value("symbols", nlohmann::json::array())) {
    const std::filesystem::path file = symbol.value("file", "");
    found.push_back(symbol.value("function", "") + " (" +
                    (file.parent_path().filename() / file.filename()).string() + ":" +
                    std::to_string(symbol.value("line", 0)) + ")");
  }
  return found;
}

nlohmann::json crashedFrames(const nlohmann::json& report) {
  for (const auto& thread : report.value("threads", nlohmann::json::array())) {
    if (thread.value("crashed", false)) return thread["frames"];
  }
  return nlohmann::json::array();
}

std::string now() {
  return TicketRecord::utcText(std::time(nullptr));
}

const PluginBuild::Slice& slice(std::size_t index) {
  return PluginBuild::fixture().slices[index];
}

CrashReportWriter::Crash bugA(const PluginBuild::Slice& build) {
  return {
      .uuid = build.uuid,
      .version = build.version,
      .pluginFrames = {build.offsets.at("loadInClampGain"), build.offsets.at("afterCallToHelper"),
                       build.offsets.at("afterCallToProcessBlock")}};
}

}  // namespace SymbolsTestSupport
