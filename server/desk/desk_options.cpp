#include "server/desk/desk_options.h"

#include <array>
#include <charconv>

#include "server/ages.h"

namespace DeskCommandLine {
namespace {

// Seconds are for tests that wait for a session to lapse; a month is longer than anyone keeps
// a desk open, and a session that outlives it is a cookie worth stealing.
constexpr std::chrono::seconds kShortestSession{5};
constexpr std::chrono::seconds kLongestSession = std::chrono::hours(24 * 30);

std::string applySessionTime(std::optional<std::chrono::seconds>& bound, std::string_view name,
                             const std::string& value) {
  const std::optional<std::chrono::seconds> age = Ages::parse(value);
  if (!age || *age < kShortestSession || *age > kLongestSession) {
    return "bad " + std::string(name) + " " + value +
           " (an age such as 30m, 12h or 45s; 5s to 30d)";
  }
  bound = age;
  return {};
}

}  // namespace

bool isOption(std::string_view name) {
  constexpr std::array kOptions = {"--desk-address", "--desk-port",    "--desk-cert",
                                   "--desk-key",     "--session-idle", "--session-lifetime"};
  for (const std::string_view option : kOptions) {
    if (name == option) return true;
  }
  return false;
}

std::string apply(DeskOptions& options, std::string_view name, const std::string& value) {
  if (name == "--desk-address") {
    options.address = value;
    options.addressGiven = true;
  } else if (name == "--desk-port") {
    int port = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
      return "bad --desk-port " + value;
    }
    options.port = port;
  } else if (name == "--desk-cert") {
    options.certificateFile = value;
  } else if (name == "--desk-key") {
    options.keyFile = value;
  } else if (name == "--session-idle") {
    return applySessionTime(options.sessionIdle, name, value);
  } else if (name == "--session-lifetime") {
    return applySessionTime(options.sessionLifetime, name, value);
  }
  return {};
}

std::string check(const DeskOptions& options) {
  if (options.certificateFile.empty() != options.keyFile.empty()) {
    return "--desk-cert and --desk-key go together";
  }
  const bool sessionTimed = options.sessionIdle || options.sessionLifetime;
  if (!options.port && (options.addressGiven || !options.certificateFile.empty() || sessionTimed)) {
    return "the desk's options need --desk-port";
  }
  return {};
}

std::string usage() {
  return R"(
The support desk (staff's web pages, HTTPS, off unless --desk-port is given):
  --desk-port N             port of the desk's listener, 0 to pick a free one; the port in
                            use is printed on standard output after the upload port
  --desk-address ADDR       address of the desk's listener (default 127.0.0.1); give it an
                            internal address only, never the upload listener's public one
  --desk-cert FILE          PEM certificate (chain) of the desk (default: --cert's)
  --desk-key FILE           PEM private key of the desk (default: --key's)
  --session-idle AGE        a desk session ends after this long without a page (default 30m);
                            AGE as 30m, 2h or 45s, 5s to 30d (seconds are for tests)
  --session-lifetime AGE    a desk session ends this long after sign-in, however busy
                            (default 12h); AGE as for --session-idle
)";
}

}  // namespace DeskCommandLine
