#include "tests/support/object_store/swift_s3_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <regex>
#include <thread>

#include "server/object_store/s3_storage.h"

extern char** environ;

namespace {

// Four Python servers start on a machine that may be busy building.
constexpr auto kStartBound = std::chrono::seconds(90);
constexpr auto kStopBound = std::chrono::seconds(10);

// The launcher's "ready PORT" line, read within the bound; 0 when it did not come.
int readyPort(int output, std::chrono::steady_clock::time_point deadline) {
  std::string seen;
  while (std::chrono::steady_clock::now() < deadline && seen.size() < 4096) {
    pollfd waiting{output, POLLIN, 0};
    if (::poll(&waiting, 1, 200) <= 0) continue;
    std::array<char, 256> buffer{};
    const ssize_t count = ::read(output, buffer.data(), buffer.size());
    if (count <= 0) return 0;  // the launcher ended
    seen.append(buffer.data(), static_cast<std::size_t>(count));
    std::smatch found;
    if (std::regex_search(seen, found, std::regex("ready ([0-9]+)\n"))) {
      return std::stoi(found[1]);
    }
  }
  return 0;
}

std::size_t keep(char* data, std::size_t size, std::size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

}  // namespace

SwiftS3Server::SwiftS3Server(const std::string& folder) {
  if (::access("/usr/bin/swift-proxy-server", X_OK) != 0) {
    unavailable_ =
        "OpenStack Swift is not installed (Debian's swift-proxy, swift-account, "
        "swift-container and swift-object; scripts/setup installs them)";
    return;
  }
  std::array<int, 2> toLauncher{};
  std::array<int, 2> fromLauncher{};
  if (::pipe2(toLauncher.data(), O_CLOEXEC) != 0 || ::pipe2(fromLauncher.data(), O_CLOEXEC) != 0) {
    unavailable_ = "cannot make pipes";
    return;
  }
  input_ = ScopedFd(toLauncher[1]);
  const ScopedFd launcherInput(toLauncher[0]);
  const ScopedFd output(fromLauncher[0]);
  const ScopedFd launcherOutput(fromLauncher[1]);
  SpawnFileActions files;
  if (files.ok()) {
    posix_spawn_file_actions_adddup2(files.get(), toLauncher[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(files.get(), fromLauncher[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(files.get(), STDERR_FILENO, (folder + "/launcher.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  const std::array<const char*, 7> argv = {"/usr/bin/python3",
                                           QUORVEL_SWIFT_S3_LAUNCHER,
                                           folder.c_str(),
                                           kBucket,
                                           kAccessKey,
                                           kSecretKey,
                                           nullptr};
  if (!files.ok() || ::posix_spawn(&pid_, argv[0], files.get(), nullptr,
                                   const_cast<char* const*>(argv.data()), environ) != 0) {
    pid_ = -1;
    unavailable_ = "cannot start the Swift launcher";
    return;
  }
  port_ = readyPort(output.get(), std::chrono::steady_clock::now() + kStartBound);
  if (port_ == 0) {
    unavailable_ = "Swift did not start; see launcher.log and the servers' logs in its folder";
    stop();
  }
}

SwiftS3Server::~SwiftS3Server() {
  stop();
}

void SwiftS3Server::stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  input_.reset();
  if (!waitForExit(pid_, std::chrono::steady_clock::now() + kStopBound).has_value()) {
    ::kill(pid_, SIGKILL);
    (void)waitForExit(pid_, std::chrono::steady_clock::now() + kStopBound);
  }
  pid_ = -1;
}

S3Settings SwiftS3Server::settings(const std::string& prefix) const {
  S3Settings settings;
  settings.endpoint = "http://127.0.0.1:" + std::to_string(port_);
  settings.bucket = kBucket;
  settings.prefix = prefix;
  settings.accessKey = kAccessKey;
  settings.secretKey = kSecretKey;
  return settings;
}

std::vector<std::string> SwiftS3Server::keys() const {
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                                 &curl_easy_cleanup);
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/" + kBucket;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr,
                        "x-amz-content-sha256: "
                        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
      &curl_slist_free_all);
  std::string listing;
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
  curl_easy_setopt(easy.get(), CURLOPT_USERNAME, kAccessKey);
  curl_easy_setopt(easy.get(), CURLOPT_PASSWORD, kSecretKey);
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &listing);
  long status = 0;
  if (curl_easy_perform(easy.get()) != CURLE_OK ||
      curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
    return {"(the listing failed: " + std::to_string(status) + ")"};
  }
  std::vector<std::string> keys;
  const std::regex key("<Key>([^<]*)</Key>");
  for (auto found = std::sregex_iterator(listing.begin(), listing.end(), key);
       found != std::sregex_iterator(); ++found) {
    keys.push_back((*found)[1]);
  }
  return keys;
}

S3Settings unreachableStore() {
  // A port just taken from the kernel and given back: nothing listens there.
  int port = 0;
  const ScopedFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  S3Settings settings;
  settings.endpoint = "http://127.0.0.1:" + std::to_string(port);
  settings.bucket = SwiftS3Server::kBucket;
  settings.accessKey = SwiftS3Server::kAccessKey;
  settings.secretKey = SwiftS3Server::kSecretKey;
  settings.connectTimeout = std::chrono::seconds(2);
  settings.requestTimeout = std::chrono::seconds(2);
  return settings;
}

std::string SwiftS3Server::bytesOf(const std::string& prefix, const std::string& name) const {
  std::string bytes;
  const StoreOutcome failed =
      s3Storage(settings(prefix))->get(name, [&bytes](std::string_view piece) {
        bytes.append(piece);
        return true;
      });
  EXPECT_EQ(failed, std::nullopt) << name << ": " << (failed ? failed->reason : "");
  return bytes;
}
