#pragma once

#include <optional>
#include <string>
#include <vector>

#include "collect/result.h"
#include "server/ingest_settings.h"

// The server's command line. The token is never taken from it (a command line is visible to
// every local user in ps): it comes from a file (--token-file) or the environment.
namespace IngestOptions {

inline constexpr const char* tokenVariable = "QUORVEL_INGEST_TOKEN";

struct CommandLine {
  enum class Action { serve, help, usageError };
  Action action = Action::serve;
  IngestSettings settings;
  std::optional<std::string> tokenFile;
  std::string error;  // one line, for usageError
};

// Parses the arguments after the program name. Never fails: a bad command line is a usageError.
CommandLine parse(const std::vector<std::string>& args);

// The token from the file (one trailing line end dropped) or else from the environment's
// value; nothing when neither is given. Fails when both are given, or the token is empty.
Result<std::optional<std::string>> resolveToken(const std::optional<std::string>& tokenFile,
                                                const std::optional<std::string>& environmentValue);

std::string usage();

}  // namespace IngestOptions
