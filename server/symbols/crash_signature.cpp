#include "server/symbols/crash_signature.h"

#include <openssl/evp.h>

#include <array>

namespace CrashSignature {
namespace {

std::string digestOf(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < 8 && i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xf];
  }
  return hex;
}

}  // namespace

std::string withoutParameters(std::string_view function) {
  // The parameter list is the last top-level "(...)"; what follows it is a qualifier.
  int depth = 0;
  for (std::size_t i = function.size(); i > 0; --i) {
    const char c = function[i - 1];
    if (c == ')') ++depth;
    if (c == '(' && --depth == 0) {
      // "operator()(int)": the list found is "(int)", and "operator()" stays whole.
      return std::string(function.substr(0, i - 1));
    }
  }
  return std::string(function);
}

std::optional<Signature> make(std::string_view exceptionType,
                              const std::vector<std::string>& functions) {
  std::vector<std::string> names;
  for (const std::string& function : functions) {
    std::string name = withoutParameters(function);
    // Recursion repeats a frame as often as the input was deep; one is the crash.
    if (name.empty() || (!names.empty() && names.back() == name)) continue;
    names.push_back(std::move(name));
    if (names.size() == kFrames) break;
  }
  if (names.empty()) return std::nullopt;
  Signature signature;
  signature.text = std::string(exceptionType);
  for (const std::string& name : names) signature.text += "|" + name;
  signature.digest = digestOf(signature.text);
  signature.title =
      (exceptionType.empty() ? "crash" : std::string(exceptionType)) + " in " + names.front();
  return signature;
}

}  // namespace CrashSignature
