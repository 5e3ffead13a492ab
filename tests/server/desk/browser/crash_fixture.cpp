// What the browser tests need for a crash group: the stand-in plug-in's dSYMs (built with
// Debian's LLVM, shared with the symbolication tests) and an au-crashes.txt of one bug, whose
// crashed thread runs through the stand-in at offsets read from its build. The tests store the
// symbols with the real `symbols add` and upload the text in a bundle, so the server's own worker
// makes the group. Prints one JSON object; exits 2, saying why, when a tool is missing.
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>

#include "tests/server/symbols/crash_report_writer.h"
#include "tests/server/symbols/plugin_build.h"

namespace {

int printFixture() {
  const PluginBuild::Fixture& fixture = PluginBuild::fixture();
  if (!fixture.skipReason.empty()) {
    std::cerr << "no stand-in plug-in: " << fixture.skipReason << "\n";
    return 2;
  }
  nlohmann::json out = {{"dsyms", nlohmann::json::array()}};
  for (const PluginBuild::Release& release : fixture.releases) out["dsyms"].push_back(release.dsym);
  const PluginBuild::Slice& slice = fixture.slices.front();
  CrashReportWriter::Crash crash{
      .uuid = slice.uuid, .version = slice.version, .host = "Logic Pro X"};
  for (const char* site : {"loadInClampGain", "afterCallToHelper", "afterCallToProcessBlock"}) {
    crash.pluginFrames.push_back(slice.offsets.at(site));
  }
  out["auCrashes"] = CrashReportWriter::auCrashes(
      {{"Logic Pro X-2026-05-01.ips", CrashReportWriter::ips(crash)},
       {"Logic Pro X-2026-05-02.crash", CrashReportWriter::text(crash)}});
  std::cout << out.dump() << "\n";
  return 0;
}

}  // namespace

int main() {
  try {
    return printFixture();
  } catch (const std::exception& error) {
    std::cerr << "the crash fixture failed: " << error.what() << "\n";
    return 1;
  }
}
