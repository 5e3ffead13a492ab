#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Where and how the S3 object store is reached: `--store s3://BUCKET/PREFIX` with
// `--s3-endpoint URL`, its credentials from the environment or a file, never the command line.
struct S3Settings {
  std::string endpoint;  // scheme, host and port; objects are addressed path-style below it
  std::string bucket;
  std::string prefix;  // the keys' common start without a trailing "/"; may be empty
  std::string region = "us-east-1";
  std::string accessKey;
  std::string secretKey;
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
  // A request without a body (a look-up, a copy inside the store, a removal).
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(60);
  // An archive's transfer has no short total bound (hundreds of megabytes over a slow link) but
  // is abandoned when it moves less than this many bytes a second for lowSpeedTime, or at the
  // latest after transferTimeout.
  long lowSpeedBytesPerSecond = 1024;
  std::chrono::seconds lowSpeedTime = std::chrono::seconds(30);
  std::chrono::milliseconds transferTimeout = std::chrono::hours(1);
  // Keys asked for in each page of a listing: S3 gives at most 1000; tests ask for fewer to see
  // the pages followed.
  int listPageSize = 1000;
};

namespace S3Options {

inline constexpr const char* accessKeyVariable = "AWS_ACCESS_KEY_ID";
inline constexpr const char* secretKeyVariable = "AWS_SECRET_ACCESS_KEY";
inline constexpr const char* regionVariable = "AWS_REGION";

// Fills bucket and prefix from "s3://BUCKET/PREFIX". Bucket names as S3 allows them (3 to 63 of
// a-z, 0-9, '.', '-'); the prefix of letters, digits and "._-/" only, so that a key needs no
// escaping in a URL or a copy's source. Empty, or one line saying what is wrong.
std::string parseLocation(std::string_view url, S3Settings& settings);

// Fills the keys and region from `file` when given (lines NAME=VALUE with the three variables'
// names, '#' comments), else from `environment` (getenv's answer, or none). A region left unset
// stays us-east-1. Empty, or one line that names what is missing, never a value.
std::string resolveCredentials(
    const std::optional<std::string>& file,
    const std::function<std::optional<std::string>(const char*)>& environment,
    S3Settings& settings);

}  // namespace S3Options
