#include "tests/support/loopback/haproxy_balancer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/posix_handles.h"
#include "tests/support/loopback/loopback_address.h"
#include "tests/support/loopback/loopback_port.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace {

constexpr char kHaproxy[] = "/usr/sbin/haproxy";
constexpr auto kStartBound = std::chrono::seconds(15);
constexpr auto kStopBound = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr std::size_t kStatsLimit = 1 << 20;
// The statistics' columns (HAProxy's CSV): proxy name, server name, ..., status at 17.
constexpr std::size_t kStatusColumn = 17;

// Checks every 200 ms and takes an instance out after one failed check: a test that kills one
// sees the rotation change within half a second rather than after HAProxy's 2 s defaults.
std::string configuration(int port, int statsPort, const std::vector<int>& instances) {
  std::ostringstream text;
  text << "global\n  maxconn 512\n  log stderr format raw local0 info\n"
       << "defaults\n  mode tcp\n  log global\n  option tcplog\n  timeout connect 2s\n"
       << "  timeout client 120s\n  timeout server 120s\n  retries 2\n  option redispatch\n"
       << "frontend uploads\n  bind 127.0.0.1:" << port << "\n  default_backend instances\n"
       << "backend instances\n  balance roundrobin\n  option httpchk\n"
       << "  http-check send meth GET uri /health\n  http-check expect status 200\n";
  for (std::size_t i = 0; i < instances.size(); ++i) {
    text << "  server instance" << i << " 127.0.0.1:" << instances[i]
         << " check check-ssl verify none inter 200ms fall 1 rise 1\n";
  }
  text << "listen stats\n  mode http\n  bind 127.0.0.1:" << statsPort
       << "\n  stats enable\n  stats uri /stats\n";
  return text.str();
}

// The statistics page as CSV, by plain HTTP on loopback; empty when it could not be read.
std::string statistics(int statsPort) {
  const ScopedFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(statsPort);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return {};
  }
  const std::string request = "GET /stats;csv HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return {};
  }
  timeval timeout{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  std::array<char, 4096> buffer{};
  while (answer.size() < kStatsLimit) {
    const ssize_t n = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    answer.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return answer;
}

std::vector<std::string> columns(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

}  // namespace

bool HaproxyBalancer::installed() {
  return ::access(kHaproxy, X_OK) == 0;
}

HaproxyBalancer::HaproxyBalancer(const std::string& folder, const std::vector<int>& instancePorts)
    : logFile_(folder + "/haproxy.log"), port_(freeLoopbackPort()), statsPort_(freeLoopbackPort()) {
  const std::string config = folder + "/haproxy.cfg";
  std::ofstream(config) << configuration(port_, statsPort_, instancePorts);
  // -db: in the foreground, not a daemon, so that the pid is HAProxy's own.
  std::array<const char*, 5> argv = {kHaproxy, "-db", "-f", config.c_str(), nullptr};
  SpawnFileActions files;
  if (files.ok()) {
    posix_spawn_file_actions_addopen(files.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(files.get(), STDOUT_FILENO, logFile_.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(files.get(), STDOUT_FILENO, STDERR_FILENO);
  }
  if (!files.ok() || ::posix_spawn(&pid_, kHaproxy, files.get(), nullptr,
                                   const_cast<char* const*>(argv.data()), environ) != 0) {
    pid_ = -1;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (!(ready_ = acceptsOnLoopback(port_) && acceptsOnLoopback(statsPort_)) &&
         std::chrono::steady_clock::now() < deadline) {
    if (waitForExit(pid_, std::chrono::steady_clock::now())) {
      pid_ = -1;  // it ended on its own: a bad configuration or a taken port
      return;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

HaproxyBalancer::~HaproxyBalancer() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  if (waitForExit(pid_, std::chrono::steady_clock::now() + kStopBound)) return;
  ::kill(pid_, SIGKILL);
  (void)waitForExit(pid_, std::chrono::steady_clock::now() + kStopBound);
}

std::string HaproxyBalancer::endpoint() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

int HaproxyBalancer::instancesUp() const {
  std::istringstream lines(statistics(statsPort_));
  int up = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto fields = columns(line);
    if (fields.size() <= kStatusColumn || fields[0] != "instances") continue;
    if (fields[1] == "FRONTEND" || fields[1] == "BACKEND") continue;
    if (fields[kStatusColumn].starts_with("UP")) ++up;
  }
  return up;
}

bool HaproxyBalancer::waitForInstancesUp(int count, std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (instancesUp() != count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

std::string HaproxyBalancer::log() const {
  return readFile(logFile_);
}
