#include "server/ingest_server.h"

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/posix_handles.h"
#include "base/text.h"
#include "server/archive_store.h"
#include "server/connection_pool.h"
#include "server/ticket_record.h"
#include "server/tls_connection.h"
#include "server/upload_receiver.h"

namespace {

void answer(httplib::Response& response, const Reply& reply) {
  response.status = reply.status;
  response.set_content(reply.body, reply.status == 200 ? "application/json" : "text/plain");
}

// Connections the kernel completes while the accept loop is busy; the kernel caps it at
// net.core.somaxconn.
constexpr int kListenBacklog = 1024;

// How long a stop waits for the requests in progress. An upload at the least rate the guard
// allows can take longer: the stop then says so and returns, and run() returns once it ends.
constexpr std::chrono::seconds kStopBound{60};

}  // namespace

std::string requestLogLine(const httplib::Request& request, const httplib::Response& response,
                           std::string_view tokenFingerprint, std::string_view detail) {
  std::string address = request.remote_addr;
  int port = request.remote_port;
  if (const ServedConnection* served = servedConnection(); address.empty() && served) {
    address = served->address;
    port = served->port;
  }
  std::string line =
      TicketRecord::utcText(std::time(nullptr)) + " " + address + ":" + std::to_string(port) + " " +
      Text::printablePrefix(request.method, 16) + " " + Text::printablePrefix(request.path, 200) +
      " " + std::to_string(response.status) + " " + Text::printablePrefix(response.body, 200);
  if (!tokenFingerprint.empty()) line += " token " + std::string(tokenFingerprint);
  if (!detail.empty()) line += " (" + Text::printablePrefix(detail, 200) + ")";
  return line;
}

IngestServer::IngestServer(IngestSettings settings, TicketIndex& index, LogLine log)
    : settings_(std::move(settings)),
      index_(index),
      log_(std::move(log)),
      identityError_(identity_.load(settings_.certificateFile, settings_.keyFile)),
      guard_(settings_.limits, log_),
      tokens_(std::make_shared<const std::vector<std::string>>(settings_.tokens)),
      server_([this](SSL_CTX& context) {
        guard_.watch(&context);
        return identity_.configure(context);
      }) {
  server_.new_task_queue = [this] { return new ConnectionPool(settings_.maxConnections); };
  server_.setHeadLimits(settings_.limits.head);
  server_.setHeadHook(UploadReceiver::setAsideContentType);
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
      serveHealth(response);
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
    if (const ServedConnection* served = servedConnection(); served && served->headTooLarge) {
      answer(response, {431, "request head larger than the server accepts"});
    } else if (response.body.empty()) {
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
  const Reply reply = UploadReceiver::receive(request, tracked, settings_, *tokens(), index_);
  answer(response, reply);
  if (!reply.tokenFingerprint.empty() || !reply.detail.empty()) {
    const std::lock_guard guard(lock_);
    notes_[&request] = {reply.tokenFingerprint, reply.detail};
  }
}

// Up means an upload could be stored now: a monitor must not hear "ok" while every upload fails
// (a full disk, a folder removed or remounted read-only).
namespace {

// An upload needs the store as much as the folder. A look-up of a key no ticket has: the store
// answers it (404) only when it is reached and takes the keys; its reason holds no secret.
std::string storeProblem(ArchiveStorage* store) {
  if (store == nullptr) return {};
  const StoreOutcome found = store->exists(".health-probe");
  if (!found || found->kind == StoreFailure::Kind::missing) return {};
  return "the archive store is unavailable: " + found->reason;
}

}  // namespace

void IngestServer::serveHealth(httplib::Response& response) const {
  std::string problem;
  if (const std::error_code error = probeFolder(settings_.dataFolder)) {
    problem = "the data folder is not writable: " + error.message();
  } else {
    problem = storeProblem(settings_.archives.get());
  }
  if (!problem.empty()) {
    response.status = 503;
    response.set_content(nlohmann::json{{"status", "unavailable"}, {"reason", problem}}.dump(),
                         "application/json");
    return;
  }
  response.set_content(R"({"status":"ok"})", "application/json");
}

void IngestServer::logRequest(const httplib::Request& request, const httplib::Response& response) {
  std::pair<std::string, std::string> notes;
  {
    const std::lock_guard guard(lock_);
    if (const auto found = notes_.find(&request); found != notes_.end()) {
      notes = std::move(found->second);
      notes_.erase(found);
    }
  }
  log_(requestLogLine(request, response, notes.first, notes.second));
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
  const TlsListener::Bound bound =
      server_.bindAndListen(settings_.address, settings_.port, kListenBacklog);
  port_ = bound.port;
  if (port_ > 0) return {};
  std::string error =
      "cannot listen on " + settings_.address + " port " + std::to_string(settings_.port);
  if (bound.addressInUse) error += ": address in use";
  return error;
}

void IngestServer::run() {
  server_.run();
}

void IngestServer::stop() {
  if (!server_.shutDown(kStopBound, [this] { guard_.closeIdle(); })) {
    log_("the upload listener had not stopped after " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStopBound).count()) +
         " s: requests still in progress");
  }
}
