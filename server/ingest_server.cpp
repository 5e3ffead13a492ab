#include "server/ingest_server.h"

#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "server/upload_receiver.h"

namespace {

std::string printable(std::string_view text, std::size_t limit) {
  std::string out(text.substr(0, limit));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  std::array<char, 32> text{};
  return {text.data(), std::strftime(text.data(), text.size(), "%FT%TZ", &parts)};
}

void answer(httplib::Response& response, const Reply& reply) {
  response.status = reply.status;
  response.set_content(reply.body, reply.status == 200 ? "application/json" : "text/plain");
}

}  // namespace

std::string requestLogLine(const httplib::Request& request, const httplib::Response& response) {
  return utcNow() + " " + request.remote_addr + ":" + std::to_string(request.remote_port) + " " +
         printable(request.method, 16) + " " + printable(request.path, 200) + " " +
         std::to_string(response.status) + " " + printable(response.body, 200);
}

IngestServer::IngestServer(IngestSettings settings, LogLine log)
    : settings_(std::move(settings)),
      log_(std::move(log)),
      server_(settings_.certificateFile.c_str(), settings_.keyFile.c_str()) {
  route();
}

void IngestServer::route() {
  server_.set_payload_max_length(settings_.maxRequestBytes);
  // One request per connection: what is left of a refused body is never read as a request.
  server_.set_keep_alive_max_count(1);
  // An archive crosses real networks that stall now and then; httplib's 5 seconds would cut
  // off uploads that the client (idle bound 120 s) still considers alive.
  server_.set_read_timeout(std::chrono::seconds(30));
  server_.set_write_timeout(std::chrono::seconds(30));
  server_.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (request.method == "POST" && request.path == "/upload") {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    answer(response, request.path == "/upload" ? Reply{405, "only POST is accepted on /upload"}
                                               : Reply{404, "only POST /upload is served"});
    return httplib::Server::HandlerResponse::Handled;
  });
  server_.Post("/upload", [this](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& content) {
    answer(response, UploadReceiver::receive(request, content, settings_));
  });
  server_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) {
      answer(response,
             {response.status, response.status == 413 ? "request larger than the server accepts"
                                                      : "request refused"});
    }
  });
  server_.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    log_(requestLogLine(request, response));
  });
}

std::string IngestServer::bind() {
  if (!server_.is_valid()) return "cannot load the certificate or the key";
  std::error_code error;
  std::filesystem::create_directories(settings_.dataFolder, error);
  if (error) return "cannot create the data folder: " + error.message();
  if (settings_.port == 0) {
    port_ = server_.bind_to_any_port(settings_.address);
    if (port_ > 0) return {};
  } else if (server_.bind_to_port(settings_.address, settings_.port)) {
    port_ = settings_.port;
    return {};
  }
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
  // loop is bounded by run() itself, which ends within one poll of the listening socket.
  while (running_) {
    server_.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
