#include "server/ingest_options.h"

#include <charconv>

#include "collect/file_access.h"

namespace IngestOptions {
namespace {

template <class Number>
bool parseNumber(const std::string& text, Number& out) {
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, out);
  return error == std::errc() && last == end;
}

// Applies one option with its value; returns an error line, or empty.
std::string apply(CommandLine& line, const std::string& name, const std::string& value) {
  IngestSettings& s = line.settings;
  if (name == "--address") {
    s.address = value;
  } else if (name == "--port") {
    if (!parseNumber(value, s.port) || s.port < 0 || s.port > 65535) return "bad --port " + value;
  } else if (name == "--cert") {
    s.certificateFile = value;
  } else if (name == "--key") {
    s.keyFile = value;
  } else if (name == "--data-dir") {
    s.dataFolder = value;
  } else if (name == "--token-file") {
    line.tokenFile = value;
  } else if (name == "--max-request-bytes") {
    if (!parseNumber(value, s.maxRequestBytes) || s.maxRequestBytes == 0) {
      return "bad --max-request-bytes " + value;
    }
  } else {
    return "unknown option " + name;
  }
  return {};
}

CommandLine usageError(std::string error) {
  CommandLine line;
  line.action = CommandLine::Action::usageError;
  line.error = std::move(error);
  return line;
}

}  // namespace

CommandLine parse(const std::vector<std::string>& args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      line.action = CommandLine::Action::help;
      return line;
    }
    if (i + 1 == args.size()) return usageError(args[i] + " needs a value");
    if (std::string error = apply(line, args[i], args[i + 1]); !error.empty()) {
      return usageError(error);
    }
    ++i;
  }
  const IngestSettings& s = line.settings;
  if (s.certificateFile.empty() || s.keyFile.empty() || s.dataFolder.empty()) {
    return usageError("--cert, --key and --data-dir are required");
  }
  return line;
}

Result<std::optional<std::string>> resolveToken(
    const std::optional<std::string>& tokenFile,
    const std::optional<std::string>& environmentValue) {
  if (tokenFile && environmentValue) return std::make_error_code(std::errc::invalid_argument);
  if (!tokenFile && !environmentValue) return std::optional<std::string>();
  std::string token;
  if (tokenFile) {
    Result<std::string> read = FileAccess::readBytes(*tokenFile);
    if (!read) return read.error();
    token = std::move(read).value();
    if (token.ends_with('\n')) token.pop_back();
    if (token.ends_with('\r')) token.pop_back();
  } else {
    token = *environmentValue;
  }
  if (token.empty()) return std::make_error_code(std::errc::invalid_argument);
  return std::optional<std::string>(std::move(token));
}

std::string usage() {
  return R"(Usage: quorvel-ingest-server --cert FILE --key FILE --data-dir DIR [options]

The reference support server: accepts POST /upload over HTTPS with one multipart part named
"file", stores the archive in DIR under a name of its own, and answers {"ticketId": "..."}.

Options:
  --address ADDR            address to listen on (default 127.0.0.1)
  --port N                  port to listen on, 0 to pick a free one (default 8443);
                            the port in use is printed on standard output
  --cert FILE               PEM certificate (chain) of the server
  --key FILE                PEM private key of the server
  --data-dir DIR            folder that receives the archives (created when missing)
  --token-file FILE         require this ingest token (the file's content, one trailing
                            line end dropped) in X-Quorvel-Ingest-Token
  --max-request-bytes N     largest request body accepted (default 536870912)
  -h, --help                print this help

Environment:
  QUORVEL_INGEST_TOKEN      the ingest token, when no --token-file is given. The token is
                            never taken from the command line, where every local user sees it.

SIGINT or SIGTERM stops the server after the requests in progress.
)";
}

}  // namespace IngestOptions
