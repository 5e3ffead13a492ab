#include "server/ingest_server.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "base/posix_handles.h"
#include "base/text.h"
#include "server/archive_store.h"
#include "server/connection_pool.h"
#include "server/ticket_record.h"
#include "server/upload_receiver.h"

namespace {

void answer(httplib::Response& response, const Reply& reply) {
  response.status = reply.status;
  response.set_content(reply.body, reply.status == 200 ? "application/json" : "text/plain");
}

// The folder holds every ticket's name: no other local user may list it.
std::string makePrivateFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return "cannot create the data folder: " + error.message();
  if (::chmod(path.c_str(), 0700) != 0) {
    return "cannot make the data folder private: " + lastError().message();
  }
  return {};
}

// Connections the kernel completes while the accept loop is busy; the kernel caps it at
// net.core.somaxconn.
constexpr int kListenBacklog = 1024;

}  // namespace

bool TlsListener::widenBacklog(int backlog) {
  // Listening again on a listening socket only changes its backlog.
  return ::listen(svr_sock_, backlog) == 0;
}

std::string requestLogLine(const httplib::Request& request, const httplib::Response& response,
                           std::string_view tokenFingerprint) {
  std::string line =
      TicketRecord::utcText(std::time(nullptr)) + " " + request.remote_addr + ":" +
      std::to_string(request.remote_port) + " " + Text::printablePrefix(request.method, 16) + " " +
      Text::printablePrefix(request.path, 200) + " " + std::to_string(response.status) + " " +
      Text::printablePrefix(response.body, 200);
  if (!tokenFingerprint.empty()) line += " token " + std::string(tokenFingerprint);
  return line;
}

IngestServer::IngestServer(IngestSettings settings, LogLine log)
    : settings_(std::move(settings)),
      log_(std::move(log)),
      identityError_(identity_.load(settings_.certificateFile, settings_.keyFile)),
      guard_(settings_.limits, log_),
      tokens_(std::make_shared<const std::vector<std::string>>(settings_.tokens)),
      server_([this](SSL_CTX& context) {
        guard_.watch(&context);
        return identity_.configure(context);
      }) {
  server_.new_task_queue = [this] { return new ConnectionPool(settings_.maxConnections); };
  route();
}

void IngestServer::route() {
  server_.set_payload_max_length(settings_.maxRequestBytes);
  // One request per connection: what is left of a refused body is never read as a request.
  server_.set_keep_alive_max_count(1);
  // httplib waits this long for the first byte of the request after the handshake.
  server_.set_keep_alive_timeout(std::max<time_t>(
      1, std::chrono::ceil<std::chrono::seconds>(settings_.limits.requestHead).count()));
  // A backstop behind the guard's bounds: one read that waits longer than this ends the
  // connection. An archive crosses real networks that stall now and then; httplib's 5 seconds
  // would cut off uploads that the client (idle bound 120 s) still considers alive.
  server_.set_read_timeout(std::chrono::seconds(30));
  server_.set_write_timeout(std::chrono::seconds(30));
  server_.set_pre_routing_handler([this](const httplib::Request& request,
                                         httplib::Response& response) {
    guard_.headRead(request.ssl);
    if (request.method == "POST" && request.path == "/upload") {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (request.method == "GET" && request.path == "/health") {
      response.set_content(R"({"status":"ok"})", "application/json");
    } else {
      answer(response, request.path == "/upload" ? Reply{405, "only POST is accepted on /upload"}
                                                 : Reply{404, "only POST /upload is served"});
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  server_.Post("/upload", [this](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& content) {
    serveUpload(request, response, content);
  });
  server_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) {
      answer(response,
             {response.status, response.status == 413 ? "request larger than the server accepts"
                                                      : "request refused"});
    }
  });
  server_.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    logRequest(request, response);
  });
}

void IngestServer::serveUpload(const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& content) {
  // The guard judges the body's rate on the client's time only: neither the pieces the server
  // is storing nor, once the body has been read, checking and keeping the archive count.
  const auto timed = [this, &request](httplib::ContentReceiver receiver) {
    return [this, &request, receiver = std::move(receiver)](const char* data, std::size_t size) {
      guard_.busy(request.ssl, true);
      const bool kept = receiver(data, size);
      guard_.busy(request.ssl, false);
      return kept;
    };
  };
  const httplib::ContentReader tracked(
      [&](httplib::ContentReceiver receiver) {
        const bool read = content(timed(std::move(receiver)));
        guard_.bodyRead(request.ssl);
        return read;
      },
      [&](httplib::MultipartContentHeader header, httplib::ContentReceiver receiver) {
        const bool read = content(std::move(header), timed(std::move(receiver)));
        guard_.bodyRead(request.ssl);
        return read;
      });
  const Reply reply = UploadReceiver::receive(request, tracked, settings_, *tokens());
  answer(response, reply);
  if (!reply.tokenFingerprint.empty()) {
    const std::lock_guard guard(lock_);
    fingerprints_[&request] = reply.tokenFingerprint;
  }
}

void IngestServer::logRequest(const httplib::Request& request, const httplib::Response& response) {
  std::string fingerprint;
  {
    const std::lock_guard guard(lock_);
    if (const auto found = fingerprints_.find(&request); found != fingerprints_.end()) {
      fingerprint = std::move(found->second);
      fingerprints_.erase(found);
    }
  }
  log_(requestLogLine(request, response, fingerprint));
}

std::shared_ptr<const std::vector<std::string>> IngestServer::tokens() const {
  const std::lock_guard guard(lock_);
  return tokens_;
}

void IngestServer::setTokens(std::vector<std::string> tokens) {
  auto next = std::make_shared<const std::vector<std::string>>(std::move(tokens));
  const std::lock_guard guard(lock_);
  tokens_ = std::move(next);
}

std::string IngestServer::reloadIdentity() {
  return identity_.load(settings_.certificateFile, settings_.keyFile);
}

std::string IngestServer::bind() {
  if (!identityError_.empty()) return identityError_;
  if (!server_.is_valid()) return "cannot set up TLS";
  if (std::string error = makePrivateFolder(settings_.dataFolder); !error.empty()) return error;
  removeLeftovers(settings_.dataFolder);
  if (settings_.port == 0) {
    port_ = server_.bind_to_any_port(settings_.address);
  } else if (server_.bind_to_port(settings_.address, settings_.port)) {
    port_ = settings_.port;
  }
  if (port_ > 0 && server_.widenBacklog(kListenBacklog)) return {};
  return "cannot listen on " + settings_.address + " port " + std::to_string(settings_.port);
}

void IngestServer::run() {
  running_ = true;
  if (!stopping_) server_.listen_after_bind();
  running_ = false;
}

void IngestServer::stop() {
  stopping_ = true;
  // httplib ignores stop() until its loop has started; repeat until run() has returned. The
  // loop is bounded by run() itself, which ends within one poll of the listening socket once
  // the silent connections are closed.
  while (running_) {
    server_.stop();
    guard_.closeIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
