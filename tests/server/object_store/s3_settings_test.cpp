#include "server/object_store/s3_settings.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/temp_home.h"

namespace {

TEST(S3Options, ReadsTheBucketAndPrefixOfAStoreLocation) {
  const struct {
    const char* url;
    const char* bucket;  // nullptr: refused
    const char* prefix;
  } cases[] = {
      {"s3://quorvel-archives/tickets/eu", "quorvel-archives", "tickets/eu"},
      {"s3://quorvel-archives/tickets/", "quorvel-archives", "tickets"},
      {"s3://quorvel.archives", "quorvel.archives", ""},
      {"s3://abc/", "abc", ""},
      {"https://quorvel-archives/tickets", nullptr, nullptr},
      {"s3://ab/tickets", nullptr, nullptr},
      {"s3://Quorvel/tickets", nullptr, nullptr},
      {"s3://quorvel/a b", nullptr, nullptr},
      {"s3://quorvel/a//b", nullptr, nullptr},
      {"s3://quorvel//a", nullptr, nullptr},
      {"s3://quorvel/a?x=1", nullptr, nullptr},
      {"s3://quorvel/%2e%2e", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    S3Settings settings;
    const std::string error = S3Options::parseLocation(c.url, settings);
    if (c.bucket == nullptr) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(settings.bucket, c.bucket);
    EXPECT_EQ(settings.prefix, c.prefix);
  }
}

TEST(S3Options, TakesTheKeysFromAFileOrTheEnvironmentAndNeverSaysThem) {
  const TempHome home;
  const std::map<std::string, std::string> environment = {{"AWS_ACCESS_KEY_ID", "env-key"},
                                                          {"AWS_SECRET_ACCESS_KEY", "env-secret"},
                                                          {"AWS_REGION", "eu-north-1"}};
  const auto fromEnvironment = [&environment](const char* name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  const auto noEnvironment = [](const char*) -> std::optional<std::string> { return {}; };
  const struct {
    const char* name;
    std::optional<std::string> fileText;  // none: no --s3-credentials
    bool useEnvironment;
    const char* key;  // nullptr: refused
    const char* region;
  } cases[] = {
      {"the environment", std::nullopt, true, "env-key", "eu-north-1"},
      {"a file wins over the environment",
       "# the store's keys\nAWS_ACCESS_KEY_ID = file-key\nAWS_SECRET_ACCESS_KEY=file-secret\n",
       true, "file-key", "us-east-1"},
      {"a file with a region",
       "AWS_ACCESS_KEY_ID=k\nAWS_SECRET_ACCESS_KEY=s\nAWS_REGION=ca-central-1", false, "k",
       "ca-central-1"},
      {"no keys anywhere", std::nullopt, false, nullptr, nullptr},
      {"a file without the secret", "AWS_ACCESS_KEY_ID=k\n", true, nullptr, nullptr},
      {"a misspelt name", "AWS_ACCESS_KEY=k\nAWS_SECRET_ACCESS_KEY=file-secret\n", false, nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> file;
    if (c.fileText) file = home.write("credentials", *c.fileText);
    S3Settings settings;
    const std::string error = S3Options::resolveCredentials(
        file, c.useEnvironment ? std::function(fromEnvironment) : std::function(noEnvironment),
        settings);
    for (const char* secret : {"env-secret", "file-secret"}) {
      EXPECT_EQ(error.find(secret), std::string::npos) << error;
    }
    if (c.key == nullptr) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(settings.accessKey, c.key);
    EXPECT_FALSE(settings.secretKey.empty());
    EXPECT_EQ(settings.region, c.region);
  }
  S3Settings settings;
  EXPECT_NE(S3Options::resolveCredentials(home.root() + "/missing", noEnvironment, settings), "");
}

}  // namespace
