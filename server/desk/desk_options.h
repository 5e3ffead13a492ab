#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The desk's part of the server's command line: its listener is off unless --desk-port is
// given, on 127.0.0.1 unless --desk-address says otherwise, with the upload listener's
// certificate unless --desk-cert and --desk-key name another pair. --session-idle and
// --session-lifetime bound its sessions; the staff store's own bounds hold when they are absent.
struct DeskOptions {
  std::string address = "127.0.0.1";
  std::optional<int> port;
  std::string certificateFile;  // empty: the upload listener's
  std::string keyFile;
  bool addressGiven = false;
  std::optional<std::chrono::seconds> sessionIdle;
  std::optional<std::chrono::seconds> sessionLifetime;
  // Set by the server when it delivers new tickets to a webhook: the desk then shows each
  // ticket's deliveries.
  bool webhooks = false;
};

namespace DeskCommandLine {

bool isOption(std::string_view name);

// Applies one option with its value; an error line, or empty.
std::string apply(DeskOptions& options, std::string_view name, const std::string& value);

// What the options lack together; an error line, or empty.
std::string check(const DeskOptions& options);

// The options' lines of the server's --help.
std::string usage();

}  // namespace DeskCommandLine
