#pragma once

#include <sys/types.h>

#include <string>

// A real tinyproxy on 127.0.0.1, started with a configuration and a log of its own in `folder`
// and stopped (terminated, then killed, and reaped) at destruction. It lets CONNECT through to
// `allowedPort` only; `credentials` ("user:password"), when given, must accompany every request.
class LoopbackProxy {
 public:
  LoopbackProxy(const std::string& folder, int allowedPort, const std::string& credentials = {});
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;
  ~LoopbackProxy();

  // "http://127.0.0.1:<port>", for https_proxy.
  std::string url() const;
  // Everything the proxy has logged so far.
  std::string log() const;
  bool ready() const { return ready_; }

  static bool installed();

 private:
  std::string logFile_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};
