#include "server/token_set.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "base/text.h"

namespace TokenSet {
namespace {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view text) {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  return digest;
}

}  // namespace

std::vector<std::string> parse(std::string_view fileText) {
  std::vector<std::string> tokens;
  while (!fileText.empty()) {
    const std::size_t end = fileText.find('\n');
    std::string_view line = fileText.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) tokens.emplace_back(line);
    fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
  }
  return tokens;
}

std::optional<std::string> match(std::string_view offered, const std::vector<std::string>& tokens) {
  const Digest digest = sha256(offered);
  std::optional<std::string> found;
  for (const std::string& token : tokens) {
    const Digest expected = sha256(token);
    if (CRYPTO_memcmp(digest.data(), expected.data(), digest.size()) == 0) {
      found = fingerprint(token);
    }
  }
  return found;
}

std::string fingerprint(std::string_view token) {
  const Digest digest = sha256(token);
  return Text::hexadecimal({reinterpret_cast<const char*>(digest.data()), 4});
}

}  // namespace TokenSet
