#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/desk/desk.h"

// Every URL the desk answers, in one table.
namespace DeskRoutes {

using Handler = void (*)(Desk& desk, const DeskRequest& request, httplib::Response& response);

enum class Csrf {
  none,     // reads only
  session,  // the session's token in the form's "csrf" field
  signIn,   // before any session: the sign-in form's own token, also in its cookie
};

struct Route {
  std::string_view method;
  // Segments: "{x}" matches one non-empty segment, "{x#}" one of digits only, and "{x*}", last,
  // the rest of the path (one segment or more, slashes kept), as long as it is not empty.
  std::string_view pattern;
  bool needsSession;
  Csrf csrf;
  Handler handler;
};

std::span<const Route> table();

struct Match {
  const Route* route = nullptr;  // null: no route for this method (see `pathKnown`)
  std::vector<std::string> captured;
  bool pathKnown = false;  // some route has this path under another method: 405, not 404
};

Match match(std::string_view method, std::string_view path);

}  // namespace DeskRoutes
