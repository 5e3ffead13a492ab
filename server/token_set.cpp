/*
 * Splits a token file's text into tokens and looks an offered token up among them by comparing
 * SHA-256 digests. A match is reported as the token's fingerprint, so callers can log which token
 * was used without handling its text.
 */
#include "server/token_set.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "base/text.h"

namespace TokenSet {
namespace {

using Digest = std::array<unsigned char, 32>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Space, tab, CR, vertical tab and form feed: what an editor or a copy from a terminal leaves.
std::string_view withoutBlanks(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\r\v\f";
  const std::size_t first = line.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // For " ab " the first non-blank is at 1 and the last at 2, so the length is 2 - 1 + 1 = 2.
  return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

Digest sha256(std::string_view text) {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  return digest;
}

}  // namespace

FileTokens parse(std::string_view fileText) {
  FileTokens parsed;
  if (fileText.starts_with(kByteOrderMark)) {
    fileText.remove_prefix(kByteOrderMark.size());
    parsed.warnings.emplace_back("token file: removed the byte order mark at its start");
  }
  // Empty lines are counted too, so a warning gives the line's number in the file.
  for (std::size_t number = 1; !fileText.empty(); ++number) {
    const std::size_t end = fileText.find('\n');
    std::string_view line = fileText.substr(0, end);
    // A last line without a line feed consumes all that remains, which ends the loop.
    fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
    // Dropped before the sizes are compared below, so a CR LF file raises no warning about blanks.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view token = withoutBlanks(line);
    if (token.empty()) continue;
    if (token.size() != line.size()) {
      parsed.warnings.push_back("token file: removed blanks around the token on line " +
                                std::to_string(number));
    }
    parsed.tokens.emplace_back(token);
  }
  return parsed;
}

std::optional<std::string> match(std::string_view offered, const std::vector<std::string>& tokens) {
  const Digest digest = sha256(offered);
  std::optional<std::string> found;
  for (const std::string& token : tokens) {
    const Digest expected = sha256(token);
    if (CRYPTO_memcmp(digest.data(), expected.data(), digest.size()) == 0) {
      // The loop goes on after a match, so the time taken does not show its position.
      found = fingerprint(token);
    }
  }
  return found;
}

std::string fingerprint(std::string_view token) {
  const Digest digest = sha256(token);
  // Four of the 32 digest bytes, at two digits each, give the 8 digits.
  return Text::hexadecimal({reinterpret_cast<const char*>(digest.data()), 4});
}

}  // namespace TokenSet
