#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

// The desk's two cookies: the session's token, and the sign-in form's own token (its CSRF
// guard before any session exists). Both HttpOnly, Secure and SameSite=Strict: no script
// reads them and no other site's page sends them.
namespace DeskCookies {

inline constexpr std::string_view kSession = "qd_session";
inline constexpr std::string_view kSignIn = "qd_sign_in";

// The cookie's value in the request; nothing when absent or longer than a token may be.
std::optional<std::string> value(const httplib::Request& request, std::string_view name);

std::string set(std::string_view name, std::string_view value);
std::string cleared(std::string_view name);

// 256 random bits as hexadecimal.
std::string randomToken();

// Compared in constant time; an empty token never matches.
bool sameToken(std::string_view a, std::string_view b);

}  // namespace DeskCookies
