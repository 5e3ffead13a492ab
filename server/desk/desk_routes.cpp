#include "server/desk/desk_routes.h"

#include <algorithm>
#include <array>

#include "server/desk/crash_pages.h"
#include "server/desk/desk_pages.h"

namespace DeskRoutes {
namespace {

namespace Pages = DeskPages::Handlers;

constexpr std::array kRoutes = {
    Route{"GET", "/", true, Csrf::none, Pages::home},
    Route{"GET", "/desk.css", false, Csrf::none, Pages::styleSheet},
    Route{"GET", "/login", false, Csrf::none, Pages::signInForm},
    Route{"POST", "/login", false, Csrf::signIn, Pages::signIn},
    Route{"GET", "/logout", true, Csrf::none, Pages::signOutForm},
    Route{"POST", "/logout", true, Csrf::session, Pages::signOut},
    Route{"GET", "/tickets", true, Csrf::none, Pages::ticketList},
    Route{"GET", "/find", true, Csrf::none, Pages::find},
    Route{"GET", "/tickets/{ticket}", true, Csrf::none, Pages::ticket},
    Route{"POST", "/tickets/{ticket}", true, Csrf::session, Pages::changeTicket},
    Route{"GET", "/tickets/{ticket}/archive", true, Csrf::none, Pages::archiveDownload},
    Route{"GET", "/tickets/{ticket}/files/{entry#}", true, Csrf::none, Pages::fileView},
    Route{"GET", "/tickets/{ticket}/files/{entry#}/download", true, Csrf::none,
          Pages::fileDownload},
    // After the two above: a name of digits, or digits then "/download", is an index.
    Route{"GET", "/tickets/{ticket}/files/{name*}", true, Csrf::none, Pages::namedFile},
    Route{"GET", "/tickets/{ticket}/webhooks", true, Csrf::none, Pages::webhooks},
    Route{"GET", "/audit", true, Csrf::none, Pages::auditLog},
    Route{"GET", "/crashes", true, Csrf::none, Pages::crashList},
    Route{"GET", "/crashes/{group}", true, Csrf::none, Pages::crashGroup},
};

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether one given segment fits one segment of a pattern.
bool fits(std::string_view wanted, std::string_view given) {
  if (!wanted.starts_with('{')) return wanted == given;
  return !given.empty() && (!wanted.ends_with("#}") || allDigits(given));
}

// The rest of the path from `first` on, as one text: an archive's names hold slashes.
std::string rest(std::span<const std::string_view> given) {
  std::string joined(given.front());
  for (const std::string_view segment : given.subspan(1)) (joined += '/') += segment;
  return joined;
}

std::optional<std::vector<std::string>> capture(std::string_view pattern, std::string_view path) {
  if (pattern == "/" || path == "/") {
    return pattern == path ? std::optional<std::vector<std::string>>(std::in_place) : std::nullopt;
  }
  const auto wanted = segments(pattern);
  const auto given = segments(path);
  const bool tail = wanted.back().ends_with("*}");
  if (tail ? given.size() < wanted.size() : given.size() != wanted.size()) return std::nullopt;
  std::vector<std::string> captured;
  for (std::size_t i = 0; i + (tail ? 1 : 0) < wanted.size(); ++i) {
    if (!fits(wanted[i], given[i])) return std::nullopt;
    if (wanted[i].starts_with('{')) captured.emplace_back(given[i]);
  }
  if (tail) {
    captured.push_back(rest(std::span(given).subspan(wanted.size() - 1)));
    if (captured.back().empty()) return std::nullopt;
  }
  return captured;
}

}  // namespace

std::span<const Route> table() {
  return kRoutes;
}

Match match(std::string_view method, std::string_view path) {
  Match found;
  if (!path.starts_with('/')) return found;
  for (const Route& route : kRoutes) {
    std::optional<std::vector<std::string>> captured = capture(route.pattern, path);
    if (!captured) continue;
    if (route.method != method) {
      found.pathKnown = true;
      continue;
    }
    found.route = &route;
    found.captured = std::move(*captured);
    return found;
  }
  return found;
}

}  // namespace DeskRoutes
