#include "tests/support/loopback/running_server.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

RunningServer::RunningServer(IngestSettings settings)
    : settings_(settings), server_(std::move(settings), [this](std::string_view line) {
        const std::lock_guard guard(lock_);
        log_.emplace_back(line);
      }) {
  if (const std::string error = server_.bind(); !error.empty()) throw std::runtime_error(error);
  thread_ = std::thread([this] { server_.run(); });
}

RunningServer::~RunningServer() {
  server_.stop();
  thread_.join();
}

std::string RunningServer::endpoint() const {
  return "https://127.0.0.1:" + std::to_string(port()) + "/upload";
}

std::vector<std::string> RunningServer::logLines() const {
  const std::lock_guard guard(lock_);
  return log_;
}

std::vector<std::string> RunningServer::storedFiles() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(settings_.dataFolder)) {
    std::string name = entry.path().filename().string();
    if (!(name.starts_with("QD-") && name.ends_with(".json"))) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}
