#include "server/desk/desk_cookies.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "base/text.h"

namespace DeskCookies {
namespace {

// A token is 64 hex digits; a longer value is not one of ours.
constexpr std::size_t kMostValueBytes = 128;

std::string attributes() {
  return "; Path=/; HttpOnly; Secure; SameSite=Strict";
}

}  // namespace

std::optional<std::string> value(const httplib::Request& request, std::string_view name) {
  const std::size_t headers = request.get_header_value_count("Cookie");
  for (std::size_t h = 0; h < headers; ++h) {
    const std::string header = request.get_header_value("Cookie", h);
    std::string_view rest = header;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find(';'), rest.size());
      std::string_view pair = Text::trimBlanks(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos || pair.substr(0, equals) != name) continue;
      const std::string_view found = pair.substr(equals + 1);
      if (found.size() > kMostValueBytes) return std::nullopt;
      return std::string(found);
    }
  }
  return std::nullopt;
}

std::string set(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + std::string(value) + attributes();
}

std::string cleared(std::string_view name) {
  return std::string(name) + "=" + attributes() + "; Max-Age=0";
}

std::string randomToken() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for a token");
  }
  return Text::hexadecimal({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

bool sameToken(std::string_view a, std::string_view b) {
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace DeskCookies
