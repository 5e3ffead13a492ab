#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// A real HAProxy on 127.0.0.1 in front of server instances on loopback ports. It passes their
// TLS through untouched (TCP mode), round robin, and checks each one with GET /health over TLS,
// so that an instance that died or says it is unhealthy is taken out of the rotation. Its
// configuration, log and statistics listener are its own, in `folder`; it is stopped (terminated,
// then killed, and reaped) at destruction. Every wait is bounded.
class HaproxyBalancer {
 public:
  HaproxyBalancer(const std::string& folder, const std::vector<int>& instancePorts);
  HaproxyBalancer(const HaproxyBalancer&) = delete;
  HaproxyBalancer& operator=(const HaproxyBalancer&) = delete;
  ~HaproxyBalancer();

  static bool installed();
  bool ready() const { return ready_; }
  int port() const { return port_; }
  // "https://127.0.0.1:<port>", where clients upload.
  std::string endpoint() const;
  // How many instances the balancer holds for up now, read from its statistics.
  int instancesUp() const;
  // Waits at most `bound` until exactly `count` instances are up.
  bool waitForInstancesUp(int count, std::chrono::milliseconds bound) const;
  std::string log() const;

 private:
  std::string logFile_;
  int port_ = 0;
  int statsPort_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};
