#include "server/desk/desk_options.h"

#include <array>
#include <charconv>

namespace DeskCommandLine {

bool isOption(std::string_view name) {
  constexpr std::array kOptions = {"--desk-address", "--desk-port", "--desk-cert", "--desk-key"};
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
  }
  return {};
}

std::string check(const DeskOptions& options) {
  if (options.certificateFile.empty() != options.keyFile.empty()) {
    return "--desk-cert and --desk-key go together";
  }
  if (!options.port && (options.addressGiven || !options.certificateFile.empty())) {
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
)";
}

}  // namespace DeskCommandLine
