#include "server/webhook/webhook_queue.h"

// Works on the text without a full parse: after the scheme, user:pw@host/hook?x=1 becomes
// host/hook. Without "://" the authority is taken to start at the first character.
std::string shownEndpoint(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  std::string shown = url.substr(0, url.find_first_of("?#"));
  const std::size_t pathStart = shown.find('/', authority);
  // The search runs backwards from the path's first slash, so an @ inside the path, as in
  // host/@team, is not mistaken for the end of credentials.
  const std::size_t at = shown.rfind('@', pathStart);
  if (at != std::string::npos && at >= authority) shown.erase(authority, at + 1 - authority);
  return shown;
}
