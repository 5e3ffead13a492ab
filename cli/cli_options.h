#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the command line asked for.
struct CliOptions {
  enum class Action { run, help, version, usageError };

  Action action = Action::run;
  std::string note;
  bool json = false;         // one JSON object on standard output instead of the lines
  bool upload = true;        // false: stop once the archive is built
  std::string outputFolder;  // the archive's folder in place of the Desktop; empty for the Desktop
  bool redact = false;       // take the home folder and the user's names out of the bundle
  std::string error;         // the one-line complaint when action is usageError
};

CliOptions parseCliOptions(const std::vector<std::string_view>& arguments);

std::string cliUsage();

// Exit statuses, after the BSD sysexits convention for the usage error.
namespace CliExit {
inline constexpr int kDelivered = 0;  // also: archived with --no-upload
inline constexpr int kBuildFailed = 2;
inline constexpr int kMailFallback = 3;
inline constexpr int kUsage = 64;
}  // namespace CliExit
