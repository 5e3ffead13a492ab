#include "server/desk/desk_server.h"

#include <chrono>
#include <ctime>

#include "server/desk/desk_cookies.h"
#include "server/desk/desk_routes.h"

namespace {

// The whole request target: a desk URL with every filter filled in is a few hundred bytes.
constexpr std::size_t kMostTargetBytes = 2048;
// A query parameter or form field; the internal note is the one long field.
constexpr std::size_t kMostFieldBytes = 1024;
constexpr std::size_t kMostNoteBytes = 4000;
constexpr std::size_t kMostFields = 32;
// A form's body. httplib refuses a URL-encoded form above 8 KiB with 413 whatever this says;
// the desk's largest form, the hand-off, fits with its note at its bound.
constexpr std::size_t kMostBodyBytes = 8 * 1024;
constexpr int kListenBacklog = 128;
// How long a stop waits for the requests in progress; a desk page takes far less.
constexpr std::chrono::seconds kStopBound{30};

// Every answer: no script, style or image from anywhere but the desk, no framing, no sniffing,
// no referrer leaving the desk, nothing kept in a cache.
httplib::Headers securityHeaders() {
  return {
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'self'; img-src 'self'; script-src 'self'; "
       "form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
      {"X-Frame-Options", "DENY"},
  };
}

// Why a request is refused before any route sees it, as a status and a message; 0 when it
// is within the bounds.
std::pair<int, std::string> outOfBounds(const httplib::Request& http) {
  if (http.target.size() > kMostTargetBytes) {
    return {414, "The address is longer than the desk accepts."};
  }
  if (http.params.size() > kMostFields) return {400, "The request has too many fields."};
  for (const auto& [name, value] : http.params) {
    const std::size_t bound = name == "note" ? kMostNoteBytes : kMostFieldBytes;
    if (name.size() > kMostFieldBytes || value.size() > bound) {
      return {400, "A field is longer than the desk accepts."};
    }
  }
  return {0, {}};
}

std::int64_t systemClock() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

namespace {

// Every handler reads the records through settings.records: never a null one.
DeskSettings withRecords(DeskSettings settings) {
  settings.records = recordsOr(std::move(settings.records), settings.dataFolder);
  return settings;
}

}  // namespace

DeskServer::DeskServer(DeskSettings settings, DeskParts parts, LogLine log)
    : settings_(withRecords(std::move(settings))),
      log_(std::move(log)),
      desk_{settings_, parts, log_},
      identityError_(identity_.load(settings_.certificateFile, settings_.keyFile)),
      guard_(settings_.limits, log_),
      server_([this](SSL_CTX& context) {
        guard_.watch(&context);
        return identity_.configure(context);
      }) {
  if (!settings_.clock) settings_.clock = systemClock;
  server_.setHeadLimits(settings_.limits.head);
  route();
}

void DeskServer::route() {
  server_.set_payload_max_length(kMostBodyBytes);
  server_.set_keep_alive_max_count(1);
  server_.set_keep_alive_timeout(std::max<time_t>(
      1, std::chrono::ceil<std::chrono::seconds>(settings_.limits.requestHead).count()));
  server_.set_read_timeout(std::chrono::seconds(30));
  server_.set_write_timeout(std::chrono::seconds(30));
  server_.set_default_headers(securityHeaders());
  server_.set_pre_routing_handler([this](const httplib::Request& http, httplib::Response&) {
    guard_.headRead(http.ssl);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const auto handler = [this](const httplib::Request& http, httplib::Response& response) {
    serve(http, response);
  };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
  server_.Patch(".*", handler);
  server_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    const ServedConnection* served = servedConnection();
    if (served && served->headTooLarge) response.status = 431;
    const int status = response.status;
    DeskReply::problem(response, std::nullopt, status, "Request refused",
                       status == 414   ? "The address is longer than the desk accepts."
                       : status == 413 ? "The form is larger than the desk accepts."
                                       : "The desk could not read this request.");
  });
  server_.set_logger([this](const httplib::Request& http, const httplib::Response& response) {
    // The body of a page is no part of the log line; the query string may carry search text.
    httplib::Response shown;
    shown.status = response.status;
    log_(requestLogLine(http, shown));
  });
}

void DeskServer::serve(const httplib::Request& http, httplib::Response& response) {
  // A form's body is read by now; what remains is the desk's own work.
  guard_.bodyRead(http.ssl);
  try {
    dispatch(http, response);
  } catch (const StaffStoreError& error) {
    log_(std::string("desk: the staff store failed: ") + error.what());
    DeskReply::problem(response, std::nullopt, 503, "Desk unavailable",
                       "The desk's store cannot be read just now. Try again shortly.");
  } catch (const TicketIndexError& error) {
    log_(std::string("desk: the ticket index failed: ") + error.what());
    DeskReply::problem(response, std::nullopt, 503, "Desk unavailable",
                       "The ticket index cannot be read just now. Try again shortly.");
  }
}

void DeskServer::dispatch(const httplib::Request& http, httplib::Response& response) {
  if (const auto [status, message] = outOfBounds(http); status != 0) {
    DeskReply::problem(response, std::nullopt, status, "Request refused", message);
    return;
  }
  DeskRoutes::Match match = DeskRoutes::match(http.method, http.path);
  if (match.route == nullptr) {
    if (match.pathKnown) {
      DeskReply::problem(response, std::nullopt, 405, "Method not allowed",
                         "This address does not answer that kind of request.");
    } else {
      DeskReply::problem(response, std::nullopt, 404, "Not found",
                         "The desk has no page at this address.");
    }
    return;
  }
  const DeskRoutes::Route& route = *match.route;
  DeskRequest request{http, std::move(match.captured), {}, {}, settings_.clock()};
  if (route.needsSession) {
    const std::optional<std::string> token = DeskCookies::value(http, DeskCookies::kSession);
    if (token) request.session = desk_.parts.staff.session(*token, request.now);
    if (!request.session) {
      if (token) response.set_header("Set-Cookie", DeskCookies::cleared(DeskCookies::kSession));
      if (http.method == "GET") {
        DeskReply::redirect(response, token ? "/login?expired=1" : "/login");
      } else {
        DeskReply::problem(response, std::nullopt, 401, "Not signed in",
                           "Sign in again, then repeat what you were doing.");
      }
      return;
    }
    request.sessionToken = *token;
  }
  const bool csrfHolds =
      route.csrf == DeskRoutes::Csrf::none ||
      (route.csrf == DeskRoutes::Csrf::session &&
       DeskCookies::sameToken(request.field("csrf"), request.session->csrfToken)) ||
      (route.csrf == DeskRoutes::Csrf::signIn &&
       DeskCookies::sameToken(request.field("csrf"),
                              DeskCookies::value(http, DeskCookies::kSignIn).value_or("")));
  if (!csrfHolds) {
    DeskReply::problem(response, request.session, 403, "Form refused",
                       "This form has expired or did not come from the desk. Reload the page "
                       "and try again.");
    return;
  }
  route.handler(desk_, request, response);
}

std::string DeskServer::reloadIdentity() {
  return identity_.load(settings_.certificateFile, settings_.keyFile);
}

std::string DeskServer::bind() {
  if (!identityError_.empty()) return identityError_;
  if (!server_.is_valid()) return "cannot set up TLS for the desk";
  const TlsListener::Bound bound =
      server_.bindAndListen(settings_.address, settings_.port, kListenBacklog);
  port_ = bound.port;
  if (port_ > 0) return {};
  std::string error = "cannot listen for the desk on " + settings_.address + " port " +
                      std::to_string(settings_.port);
  if (bound.addressInUse) error += ": address in use";
  return error;
}

void DeskServer::run() {
  server_.run();
}

void DeskServer::stop() {
  if (!server_.shutDown(kStopBound, [this] { guard_.closeIdle(); })) {
    log_("the desk listener had not stopped after " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStopBound).count()) +
         " s: requests still in progress");
  }
}
