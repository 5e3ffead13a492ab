#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the command line asked for.
struct CliOptions {
  enum class Action { run, help, usageError };

  Action action = Action::run;
  std::string note;
  std::string error;  // the one-line complaint when action is usageError
};

CliOptions parseCliOptions(const std::vector<std::string_view>& arguments);

std::string cliUsage();

// Exit statuses, after the BSD sysexits convention for the usage error.
namespace CliExit {
inline constexpr int delivered = 0;
inline constexpr int buildFailed = 2;
inline constexpr int mailFallback = 3;
inline constexpr int usage = 64;
}  // namespace CliExit
