#include "tests/support/loopback/running_server.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "server/index/catch_up.h"

namespace {

DataFolder::Lock taken(const std::string& folder) {
  DataFolder::Lock lock = DataFolder::take(folder);
  if (!lock.error.empty()) throw std::runtime_error(lock.error);
  return lock;
}

}  // namespace

RunningServer::RunningServer(IngestSettings settings)
    : settings_(settings),
      folder_(taken(settings.dataFolder)),
      // What opening the index logs is left out: tests count the lines of requests.
      index_(IndexCatchUp::open(settings.dataFolder, [](std::string_view) {})),
      server_(std::move(settings), *index_, [this](std::string_view line) { addLine(line); }) {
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

void RunningServer::addLine(std::string_view line) {
  const std::lock_guard guard(lock_);
  log_.emplace_back(line);
}

std::vector<std::string> RunningServer::logLines() const {
  const std::lock_guard guard(lock_);
  return log_;
}

std::vector<std::string> RunningServer::folderFiles() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(settings_.dataFolder)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("index.sqlite3")) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> RunningServer::storedFiles() const {
  std::vector<std::string> names = folderFiles();
  std::erase_if(names, [](const std::string& name) {
    return name.starts_with("QD-") && name.ends_with(".json");
  });
  return names;
}
