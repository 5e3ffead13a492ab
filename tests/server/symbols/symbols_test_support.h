#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/server/symbols/crash_report_writer.h"
#include "tests/server/symbols/plugin_build.h"

// The server's binary as an operator runs it, and what a ticket's result holds.
namespace SymbolsTestSupport {

// One slice (release and architecture) of the stand-in plug-in's builds.
const PluginBuild::Slice& slice(std::size_t index);

// Bug A as the crashed thread shows it: the load, then the two return addresses above it.
CrashReportWriter::Crash bugA(const PluginBuild::Slice& build);

// Bug A's three frames as symbolicated, each innermost first.
inline const std::vector<std::string> kBugAFrames[] = {
    {"dsp::clampGain(int) (dsp/filter.cpp:5)", "dsp::helper(int) (dsp/filter.cpp:8)"},
    {"dsp::process_block(int) (dsp/filter.cpp:10)"},
    {"render (dsp/filter.cpp:17)"},
};

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs quorvel-ingest-server with the arguments (each quoted for the shell).
Ran server(const std::vector<std::string>& args);

// The ticket's stored result; null when there is none.
nlohmann::json result(const std::string& dataFolder, const std::string& ticket);

// "function (file's last two parts:line)" of each position of a frame, innermost first.
std::vector<std::string> positions(const nlohmann::json& frame);

// The crashed thread's frames of a report in a result.
nlohmann::json crashedFrames(const nlohmann::json& report);

std::string now();

}  // namespace SymbolsTestSupport
