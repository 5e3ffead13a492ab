/*
 * Turns the raw name and value pairs into webhook settings and checks them as a set. parse() first
 * walks the options, stopping at the first bad value, then checks that receivers and key file come
 * together, and only then has readKey() open the file. An error may leave the settings partly
 * filled.
 */
#include "server/webhook/webhook_options.h"

#include <sodium.h>

#include "base/file_access.h"

namespace WebhookOptions {
namespace {

// https only: the body names a ticket and what a user's machine runs, and the signature proves
// where it came from but hides nothing from a listener.
bool httpsUrl(const std::string& url) {
  // The scheme alone is 8 characters, so at least one more must follow it.
  return url.starts_with("https://") && url.size() > 8 &&
         url.find_first_of(" \t\r\n") == std::string::npos;
}

std::string readKey(const std::string& path, std::string& key) {
  const Result<FileAccess::RegularFile> file = FileAccess::RegularFile::open(path);
  if (!file) return "cannot read --webhook-secret-file " + path + ": " + file.error().message();
  Result<std::string> bytes = file.value().readBytes();
  if (!bytes) return "cannot read --webhook-secret-file " + path + ": " + bytes.error().message();
  std::string text = std::move(bytes).value();
  // An editor's final line break is not part of the key.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Measured after the line breaks are gone: 32 characters and a newline pass, 31 and a newline do
  // not.
  if (text.size() < kMinimumKeyBytes) {
    // Wipes the rejected key before its memory is released.
    sodium_memzero(text.data(), text.size());
    return "the webhook key in " + path + " is shorter than " + std::to_string(kMinimumKeyBytes) +
           " characters";
  }
  key = std::move(text);
  return {};
}

}  // namespace

std::string parse(const RawOptions& options, WebhookSettings& settings) {
  std::string secretFile;
  // Each --webhook adds a receiver, while a repeat of another option replaces the earlier value.
  // Names not listed here are passed over without an error.
  for (const auto& [name, value] : options) {
    if (name == "--webhook") {
      if (!httpsUrl(value)) return "bad --webhook " + value + " (an https:// URL)";
      settings.urls.push_back(value);
    } else if (name == "--webhook-secret-file") {
      secretFile = value;
    } else if (name == "--webhook-format") {
      if (value != "json" && value != "slack") return "bad --webhook-format " + value;
      settings.format =
          value == "slack" ? WebhookSettings::Format::slack : WebhookSettings::Format::json;
    } else if (name == "--desk-url") {
      if (!httpsUrl(value)) return "bad --desk-url " + value + " (an https:// URL)";
      settings.deskUrl = value;
    }
  }
  if (settings.urls.empty()) {
    return secretFile.empty() ? std::string() : "--webhook-secret-file needs --webhook";
  }
  if (secretFile.empty()) return "--webhook needs --webhook-secret-file";
  return readKey(secretFile, settings.key);
}

}  // namespace WebhookOptions
