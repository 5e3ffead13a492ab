/*
 * Turns the argument list into a CliOptions in one pass from left to right. Plain flags are
 * matched in the loop, while --note and --output go through a ValueOption each, which writes
 * directly into the result. Checks on the values themselves wait until the loop is over. A mistake
 * comes back as a result with the usageError action and a message, and the first mistake, --help
 * or --version ends the parse.
 */
#include "cli/cli_options.h"

#include <filesystem>
#include <optional>

#include "base/text.h"

namespace {

// Starts from a fresh CliOptions, so nothing parsed before the mistake reaches the caller.
CliOptions usageError(std::string message) {
  CliOptions options;
  options.action = CliOptions::Action::usageError;
  options.error = std::move(message);
  return options;
}

CliOptions withAction(CliOptions::Action action) {
  CliOptions options;
  options.action = action;
  return options;
}

// An option that takes a value, as "--name VALUE" or "--name=VALUE", at most once.
class ValueOption {
 public:
  // Keeps a view and a reference, so the name's characters and the target must outlive this
  // object.
  ValueOption(std::string_view name, std::string& target) : name_(name), target_(target) {}

  // True when arguments[i] is this option: the value is taken (i moves past it) or `error` says
  // what is wrong.
  bool take(const std::vector<std::string_view>& arguments, std::size_t& i, std::string& error) {
    const std::string_view argument = arguments[i];
    // The length test keeps the index in range. "--notes" is neither joined nor equal to the name
    // and so is not taken, while "--note=a=b" gives "a=b", since only the first "=" separates.
    const bool joined = argument.size() > name_.size() && argument.starts_with(name_) &&
                        argument[name_.size()] == '=';
    if (!joined && argument != name_) return false;
    // Tested before the value, so a repeated option is reported as such even when its value is
    // missing too.
    if (seen_) {
      error = std::string(name_) + " given more than once";
    } else if (joined) {
      target_ = argument.substr(name_.size() + 1);
    } else if (i + 1 < arguments.size()) {
      // The next argument is taken whatever it looks like: "--note --json" makes the note "--json"
      // and leaves JSON output off.
      target_ = arguments[++i];
    } else {
      error = std::string(name_) + " needs a value";
    }
    // True means "this was my option", not "it was valid"; the caller has to look at `error` as
    // well.
    seen_ = true;
    return true;
  }
  bool seen() const { return seen_; }

 private:
  std::string_view name_;
  std::string& target_;
  bool seen_ = false;
};

// The archive's folder as an absolute path, so that "Archive:" always names one.
std::optional<std::string> absoluteFolder(const std::string& folder) {
  std::error_code error;
  // The overload with an error code reports failure without throwing a filesystem error. The
  // current directory is the base for a relative folder.
  const std::filesystem::path path = std::filesystem::absolute(folder, error);
  if (error) return std::nullopt;
  // Works on the text alone, so the folder need not exist yet: from /home/u, "out/../zips" becomes
  // "/home/u/zips".
  return path.lexically_normal().string();
}

}  // namespace

CliOptions parseCliOptions(const std::vector<std::string_view>& arguments) {
  CliOptions options;
  // Both write into `options`, which is declared first and so outlives them.
  ValueOption note("--note", options.note);
  ValueOption output("--output", options.outputFolder);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Hides mistakes further right but not those before it: "--bad --help" is a usage error.
    // Directly after --note or --output it is taken as the value instead.
    if (argument == "--help" || argument == "-h") return withAction(CliOptions::Action::help);
    if (argument == "--version") return withAction(CliOptions::Action::version);
    std::string error;
    if (argument == "--json") {
      options.json = true;
    } else if (argument == "--no-upload") {
      options.upload = false;
    } else if (argument == "--redact") {
      options.redact = true;
    } else if (!note.take(arguments, i, error) && !output.take(arguments, i, error)) {
      // Reached only when neither option recognised the argument. A recognised one with a bad
      // value sets `error`, which is returned below.
      return usageError("unknown argument '" + std::string(argument) + "'");
    }
    if (!error.empty()) return usageError(error);
  }
  // The note goes into the report as text, and the report's texts are UTF-8.
  if (!Text::isValidUtf8(options.note)) return usageError("--note is not valid UTF-8 text");
  // seen() tells a missing --output, which leaves the folder empty for the default, from
  // "--output=", which is refused. The empty text must be caught before it is made absolute.
  if (output.seen()) {
    if (options.outputFolder.empty()) return usageError("--output needs a folder");
    const std::optional<std::string> folder = absoluteFolder(options.outputFolder);
    if (!folder) return usageError("--output: cannot make the folder's path absolute");
    options.outputFolder = *folder;
  }
  return options;
}

// This text repeats the options and exit statuses by hand, so a change to the parser or to the
// statuses has to be made here too.
std::string cliUsage() {
  return "Usage: quorvel-diagnostics-cli [--note TEXT] [--json] [--no-upload] [--output DIR]\n"
         "                              [--redact]\n"
         "       quorvel-diagnostics-cli --help | --version\n"
         "\n"
         "Collects Quorvel diagnostics, saves them as a zip archive on the Desktop and uploads\n"
         "it to Quorvel support. When the upload fails, an e-mail draft with the archive\n"
         "attached is opened instead.\n"
         "\n"
         "Options:\n"
         "  --note TEXT   a description of the issue, included in the report as written\n"
         "  --json        print one JSON object on standard output instead of the lines below\n"
         "  --no-upload   collect and build the archive, then stop: nothing is sent\n"
         "  --redact      replace the home folder's path with ~ and the account and full name\n"
         "                with <user> in every file of the bundle\n"
         "  --output DIR  put the archive in DIR (created when missing) instead of the Desktop;\n"
         "                an existing file is never replaced\n"
         "  --help        show this help and exit\n"
         "  --version     show the version and exit\n"
         "\n"
         "Standard output: 'Ticket: <id>' when the upload delivered a ticket, and\n"
         "'Archive: <path>' whenever an archive was made. Standard error: the progress, why\n"
         "an upload or a build failed, what the e-mail fallback did (and whether the archive\n"
         "may be too large for e-mail), and last the outcome.\n"
         "\n"
         "Exit status:\n"
         "  0   delivered, a ticket was printed (or the archive was made, with --no-upload)\n"
         "  2   the bundle could not be built\n"
         "  3   the upload failed and the e-mail fallback ran (whether or not it opened)\n"
         "  64  usage error\n"
         "  130 stopped by Ctrl-C (128 + the signal: 143 for SIGTERM, 129 for SIGHUP); what\n"
         "      the run had made on the way is removed, a complete archive stays\n";
}
