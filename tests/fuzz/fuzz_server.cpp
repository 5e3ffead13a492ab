#include "tests/fuzz/fuzz_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "server/data_folder.h"
#include "server/index/catch_up.h"
#include "server/ingest_server.h"
#include "tests/fuzz/fuzz_home.h"
#include "tests/support/loopback/test_certificate.h"

namespace FuzzServer {
namespace {

// Every socket wait of the client ends: a server that stops answering fails the input instead
// of hanging the fuzzer. The server syncs each archive to disk before it answers, which a busy
// disk can hold up for seconds; this stays under libFuzzer's -timeout=30.
constexpr timeval kSocketWait{25, 0};

struct Running {
  TestCertificate certificate;
  std::string dataFolder;
  DataFolder::Lock folder;
  std::unique_ptr<TicketIndex> index;
  std::unique_ptr<IngestServer> server;
  std::thread thread;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client{nullptr, SSL_CTX_free};

  Running() {
    const std::string& home = FuzzHome::home();
    certificate = makeTestCertificate(home, "server");
    dataFolder = home + "/data";
    IngestSettings settings;
    settings.port = 0;
    settings.certificateFile = certificate.certificateFile;
    settings.keyFile = certificate.keyFile;
    settings.dataFolder = dataFolder;
    settings.tokens = {std::string(kToken)};
    folder = DataFolder::take(dataFolder);
    FuzzHome::expect(folder.error.empty(), "the data folder is taken");
    index = IndexCatchUp::open(dataFolder, [](std::string_view) {});
    server = std::make_unique<IngestServer>(settings, *index, [](std::string_view) {});
    FuzzHome::expect(server->bind().empty(), "the server binds");
    thread = std::thread([this] { server->run(); });
    client.reset(SSL_CTX_new(TLS_client_method()));
    FuzzHome::expect(client && SSL_CTX_load_verify_locations(
                                   client.get(), certificate.certificateFile.c_str(), nullptr) == 1,
                     "the client trusts the certificate");
    SSL_CTX_set_verify(client.get(), SSL_VERIFY_PEER, nullptr);
  }

  ~Running() {
    server->stop();
    thread.join();
  }
};

Running& running() {
  // Destroyed at exit, before the home folder is removed: atexit runs in reverse order.
  static Running instance;
  return instance;
}

// Says on standard error which step of an exchange failed, and why, for the harness's log.
void note(const char* step, SSL* ssl, int result) {
  std::fprintf(stderr, "exchange: %s failed (SSL error %d, errno %d: %s)\n", step,
               SSL_get_error(ssl, result), errno, std::strerror(errno));
}

std::string sendAndRead(SSL* ssl, std::string_view request) {
  std::string answer;
  if (const int result = SSL_connect(ssl); result != 1) {
    note("TLS handshake", ssl, result);
    return answer;
  }
  if (!request.empty()) {
    if (const int result = SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        result <= 0) {
      note("sending the request", ssl, result);
      return answer;
    }
  }
  // close_notify, then the socket's own end: the server sees the end of the request at once,
  // instead of waiting out its read timeout on an open connection.
  SSL_shutdown(ssl);
  ::shutdown(SSL_get_fd(ssl), SHUT_WR);
  std::array<char, 65536> buffer{};
  for (int n; (n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
    answer.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return answer;
}

}  // namespace

std::string exchange(std::string_view request) {
  Running& server = running();
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FuzzHome::expect(socket >= 0, "a socket");
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &kSocketWait, sizeof kSocketWait);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &kSocketWait, sizeof kSocketWait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(server.server->port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(server.client.get()), SSL_free);
    SSL_set_fd(ssl.get(), socket);
    answer = sendAndRead(ssl.get(), request);
  }
  ::close(socket);
  return answer;
}

// The tickets' archives; the index's files beside them are the server's own.
std::vector<std::string> storedFiles() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(running().dataFolder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("QD-") && name.ends_with(".zip")) names.push_back(name);
  }
  return names;
}

void clearStoredFiles() {
  for (const auto& entry : std::filesystem::directory_iterator(running().dataFolder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("QD-")) continue;
    std::filesystem::remove(running().dataFolder + "/" + name);
  }
}

int statusOf(std::string_view answer) {
  constexpr std::string_view prefix = "HTTP/1.1 ";
  if (!answer.starts_with(prefix) || answer.size() < prefix.size() + 3) return 0;
  int status = 0;
  for (const char c : answer.substr(prefix.size(), 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

std::string_view bodyOf(std::string_view answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string_view() : answer.substr(end + 4);
}

}  // namespace FuzzServer
