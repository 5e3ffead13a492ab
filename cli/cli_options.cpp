#include "cli/cli_options.h"

#include "collect/text.h"

namespace {

CliOptions usageError(std::string message) {
  return {CliOptions::Action::usageError, {}, std::move(message)};
}

}  // namespace

CliOptions parseCliOptions(const std::vector<std::string_view>& arguments) {
  CliOptions options;
  bool noteSeen = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") return {CliOptions::Action::help, {}, {}};
    if (argument == "--note" || argument.starts_with("--note=")) {
      if (noteSeen) return usageError("--note given more than once");
      noteSeen = true;
      if (argument != "--note") {
        options.note = argument.substr(7);
      } else if (i + 1 < arguments.size()) {
        options.note = arguments[++i];
      } else {
        return usageError("--note needs a value");
      }
      continue;
    }
    return usageError("unknown argument '" + std::string(argument) + "'");
  }
  // The note goes into the report as text, and the report's texts are UTF-8.
  if (!Text::isValidUtf8(options.note)) return usageError("--note is not valid UTF-8 text");
  return options;
}

std::string cliUsage() {
  return "Usage: quorvel-diagnostics-cli [--note TEXT]\n"
         "\n"
         "Collects Quorvel diagnostics, saves them as a zip archive on the Desktop and uploads\n"
         "it to Quorvel support. When the upload fails, an e-mail draft with the archive\n"
         "attached is opened instead.\n"
         "\n"
         "Options:\n"
         "  --note TEXT  a description of the issue, included in the report as written\n"
         "  --help       show this help and exit\n"
         "\n"
         "Standard output: 'Ticket: <id>' when the upload delivered a ticket, and\n"
         "'Archive: <path>' whenever an archive was made. Progress goes to standard error.\n"
         "\n"
         "Exit status: 0 delivered, 3 upload failed (e-mail fallback ran), 2 the bundle could\n"
         "not be built, 64 usage error.\n";
}
