#include "server/object_store/s3_settings.h"

#include <algorithm>

#include "base/file_access.h"

namespace S3Options {
namespace {

bool isBucketCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool isPrefixCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == '/';
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The three names' values in the file's text; a line of another name is an error, so that a
// misspelt name is not silently ignored.
std::string parseFile(std::string_view text, S3Settings& settings) {
  std::size_t number = 0;
  while (!text.empty()) {  // each pass takes one line off the text
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    const std::string_view name = trimmed(line.substr(0, equals));
    const std::string value(equals == std::string_view::npos ? std::string_view()
                                                             : trimmed(line.substr(equals + 1)));
    if (name == accessKeyVariable) {
      settings.accessKey = value;
    } else if (name == secretKeyVariable) {
      settings.secretKey = value;
    } else if (name == regionVariable) {
      settings.region = value;
    } else {
      return "line " + std::to_string(number) + " is not " + accessKeyVariable + "=, " +
             secretKeyVariable + "= or " + regionVariable + "=";
    }
  }
  return {};
}

}  // namespace

std::string parseLocation(std::string_view url, S3Settings& settings) {
  constexpr std::string_view scheme = "s3://";
  if (!url.starts_with(scheme)) return "--store must be s3://BUCKET/PREFIX";
  url.remove_prefix(scheme.size());
  const std::string_view bucket = url.substr(0, url.find('/'));
  std::string_view prefix = bucket.size() < url.size() ? url.substr(bucket.size() + 1) : "";
  while (prefix.ends_with('/')) prefix.remove_suffix(1);  // bounded by the prefix's length
  if (bucket.size() < 3 || bucket.size() > 63 ||
      !std::all_of(bucket.begin(), bucket.end(), isBucketCharacter)) {
    return "--store: the bucket must be 3 to 63 of a-z, 0-9, '.' and '-'";
  }
  if (!std::all_of(prefix.begin(), prefix.end(), isPrefixCharacter) || prefix.starts_with('/') ||
      prefix.find("//") != std::string_view::npos) {
    return "--store: the prefix may hold letters, digits, '.', '_', '-' and single '/' only";
  }
  settings.bucket = bucket;
  settings.prefix = prefix;
  return {};
}

std::string resolveCredentials(
    const std::optional<std::string>& file,
    const std::function<std::optional<std::string>(const char*)>& environment,
    S3Settings& settings) {
  if (file) {
    const auto text = FileAccess::readText(*file);
    if (!text) return "cannot read the S3 credentials file " + *file;
    if (std::string error = parseFile(*text, settings); !error.empty()) {
      return "S3 credentials file " + *file + ": " + error;
    }
  } else {
    settings.accessKey = environment(accessKeyVariable).value_or("");
    settings.secretKey = environment(secretKeyVariable).value_or("");
    if (auto region = environment(regionVariable); region && !region->empty()) {
      settings.region = *region;
    }
  }
  if (settings.accessKey.empty() || settings.secretKey.empty()) {
    return std::string("the S3 store needs ") + accessKeyVariable + " and " + secretKeyVariable +
           (file ? " in " + *file : " in the environment or --s3-credentials FILE");
  }
  if (settings.region.empty()) settings.region = "us-east-1";
  return {};
}

}  // namespace S3Options
