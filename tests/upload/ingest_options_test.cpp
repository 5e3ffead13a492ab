#include "server/ingest_options.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

using Action = IngestOptions::CommandLine::Action;

const std::vector<std::string> required = {"--cert", "c.pem", "--key", "k.pem", "--data-dir", "d"};

std::vector<std::string> withRequired(std::vector<std::string> extra) {
  extra.insert(extra.begin(), required.begin(), required.end());
  return extra;
}

TEST(IngestOptions, DefaultsToLoopback) {
  const auto line = IngestOptions::parse(required);
  ASSERT_EQ(line.action, Action::serve) << line.error;
  EXPECT_EQ(line.settings.address, "127.0.0.1");
  EXPECT_EQ(line.settings.port, 8443);
  EXPECT_EQ(line.settings.certificateFile, "c.pem");
  EXPECT_EQ(line.settings.keyFile, "k.pem");
  EXPECT_EQ(line.settings.dataFolder, "d");
  EXPECT_FALSE(line.tokenFile.has_value());
}

TEST(IngestOptions, TakesEveryOption) {
  const auto line = IngestOptions::parse(withRequired(
      {"--address", "::1", "--port", "0", "--token-file", "t", "--max-request-bytes", "4096"}));
  ASSERT_EQ(line.action, Action::serve) << line.error;
  EXPECT_EQ(line.settings.address, "::1");
  EXPECT_EQ(line.settings.port, 0);
  EXPECT_EQ(line.tokenFile, "t");
  EXPECT_EQ(line.settings.maxRequestBytes, 4096u);
}

TEST(IngestOptions, HelpAndUsageErrors) {
  EXPECT_EQ(IngestOptions::parse({"--help"}).action, Action::help);
  EXPECT_EQ(IngestOptions::parse(withRequired({"-h"})).action, Action::help);
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--cert", "c.pem", "--key", "k.pem"},
      withRequired({"--port", "65536"}),
      withRequired({"--port", "80x"}),
      withRequired({"--max-request-bytes", "0"}),
      withRequired({"--token", "s3cret"}),  // never on the command line
      withRequired({"--port"}),
  };
  for (const auto& args : bad) {
    const auto line = IngestOptions::parse(args);
    EXPECT_EQ(line.action, Action::usageError) << ::testing::PrintToString(args);
    EXPECT_FALSE(line.error.empty());
    EXPECT_EQ(line.error.find("s3cret"), std::string::npos);
  }
}

TEST(IngestOptions, TokenFromAFileOrTheEnvironment) {
  const TempHome home;
  const std::string withLineEnd = home.write("t1", "s3cret\r\n");
  const std::string spaced = home.write("t2", " s3 cret \n\n");
  const std::string empty = home.write("t3", "\n");
  using Token = std::optional<std::string>;
  EXPECT_EQ(IngestOptions::resolveToken(withLineEnd, std::nullopt).value(), Token("s3cret"));
  EXPECT_EQ(IngestOptions::resolveToken(spaced, std::nullopt).value(), Token(" s3 cret \n"));
  EXPECT_EQ(IngestOptions::resolveToken(std::nullopt, "env-token").value(), Token("env-token"));
  EXPECT_EQ(IngestOptions::resolveToken(std::nullopt, std::nullopt).value(), Token());
  EXPECT_FALSE(IngestOptions::resolveToken(empty, std::nullopt).ok());
  EXPECT_FALSE(IngestOptions::resolveToken(std::nullopt, "").ok());
  EXPECT_FALSE(IngestOptions::resolveToken(withLineEnd, "env-token").ok());
  EXPECT_FALSE(IngestOptions::resolveToken(home.root() + "/missing", std::nullopt).ok());
}

}  // namespace
