#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The server's binary as an operator runs it, and what a ticket's result holds.
namespace SymbolsTestSupport {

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
