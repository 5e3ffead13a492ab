#include "tests/support/loopback/loopback_proxy.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/posix_handles.h"
#include "tests/support/loopback/loopback_port.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace {

constexpr char kTinyproxy[] = "/usr/bin/tinyproxy";
// Starting takes a few milliseconds; stopping should too. Both are bounded all the same.
constexpr auto startBound = std::chrono::seconds(10);
constexpr auto stopBound = std::chrono::seconds(5);

std::string configuration(const std::string& folder, const std::string& logFile, int port,
                          int allowedPort, const std::string& credentials) {
  std::string text = "Port " + std::to_string(port) +
                     "\nListen 127.0.0.1\nTimeout 30\nMaxClients 4\nLogLevel Info\n"
                     "LogFile \"" +
                     logFile + "\"\nPidFile \"" + folder + "/tinyproxy.pid\"\n" +
                     "Allow 127.0.0.1\nConnectPort " + std::to_string(allowedPort) + "\n";
  if (!credentials.empty()) {
    const auto colon = credentials.find(':');
    text +=
        "BasicAuth " + credentials.substr(0, colon) + " " + credentials.substr(colon + 1) + "\n";
  }
  return text;
}

}  // namespace

bool LoopbackProxy::installed() {
  return ::access(kTinyproxy, X_OK) == 0;
}

LoopbackProxy::LoopbackProxy(const std::string& folder, int allowedPort,
                             const std::string& credentials)
    : logFile_(folder + "/tinyproxy.log"), port_(freeLoopbackPort()) {
  const std::string config = folder + "/tinyproxy.conf";
  std::ofstream(config) << configuration(folder, logFile_, port_, allowedPort, credentials);
  std::array<const char*, 5> argv = {kTinyproxy, "-d", "-c", config.c_str(), nullptr};
  SpawnFileActions files;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (files.ok()) posix_spawn_file_actions_addopen(files.get(), fd, "/dev/null", O_RDWR, 0);
  }
  if (!files.ok() || ::posix_spawn(&pid_, kTinyproxy, files.get(), nullptr,
                                   const_cast<char* const*>(argv.data()), environ) != 0) {
    pid_ = -1;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + startBound;
  while (!(ready_ = acceptsOnLoopback(port_)) && std::chrono::steady_clock::now() < deadline) {
    if (waitForExit(pid_, std::chrono::steady_clock::now())) {
      pid_ = -1;  // it ended on its own: a bad configuration or a taken port
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

LoopbackProxy::~LoopbackProxy() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  if (waitForExit(pid_, std::chrono::steady_clock::now() + stopBound)) return;
  ::kill(pid_, SIGKILL);
  (void)waitForExit(pid_, std::chrono::steady_clock::now() + stopBound);
}

std::string LoopbackProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackProxy::log() const {
  return readFile(logFile_);
}
