/*
 * Feeds argument lists to the parser and checks the action, settings and error text that come
 * back, with no server started. withRequired() supplies the mandatory server options, so a case
 * shows just what it is about and a rejection can be traced to it. The last test covers tokens,
 * which are resolved in a separate step from a file or an environment value.
 */
#include "server/ingest_options.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

using Action = IngestOptions::CommandLine::Action;

const std::vector<std::string> required = {"--cert", "c.pem", "--key", "k.pem", "--data-dir", "d"};

// The required options go in front, so the extra ones end the line. The cases of an option without
// its value depend on that.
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
  // Port 0 is accepted, unlike 65536 below. The named files do not exist, so parsing must take
  // their names without opening them.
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
  // Help is chosen whether the required options are missing, as above, or complete, as here.
  EXPECT_EQ(IngestOptions::parse(withRequired({"-h"})).action, Action::help);
  // Each list has one thing wrong. 65536 is one more than the highest port, "80x" must not be read
  // as 80, and 0 is too low for the size and the days. The subcommands lack a valid time unit, a
  // ticket, a destination and a data folder, in that order.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--cert", "c.pem", "--key", "k.pem"},
      withRequired({"--port", "65536"}),
      withRequired({"--port", "80x"}),
      withRequired({"--max-request-bytes", "0"}),
      withRequired({"--token", "s3cret"}),  // never on the command line
      withRequired({"--port"}),
      withRequired({"--keep-days", "0"}),
      {"list", "--since", "7w", "--data-dir", "d"},
      {"show", "--data-dir", "d"},
      {"extract", "QD-1", "--data-dir", "d"},
      {"list"},
  };
  for (const auto& args : bad) {
    const auto line = IngestOptions::parse(args);
    EXPECT_EQ(line.action, Action::usageError) << ::testing::PrintToString(args);
    EXPECT_FALSE(line.error.empty());
    // The refused token must not be echoed in the message; the check runs for every list, though
    // just one contains it.
    EXPECT_EQ(line.error.find("s3cret"), std::string::npos);
  }
}

// An option the server does not know is named as such, wherever it stands; only a known
// option at the end lacks its value.
TEST(IngestOptions, UnknownOptionsAreNamed) {
  EXPECT_EQ(IngestOptions::parse(withRequired({"--verbose"})).error, "unknown option --verbose");
  // The key and data folder are missing here as well, but the unknown option is what gets
  // reported.
  EXPECT_EQ(IngestOptions::parse({"--verbose", "--cert", "c"}).error, "unknown option --verbose");
  EXPECT_EQ(IngestOptions::parse(withRequired({"--keep-days"})).error, "--keep-days needs a value");
  EXPECT_EQ(IngestOptions::parse({"--version"}).action, Action::version);
  EXPECT_EQ(IngestOptions::parse(withRequired({"--version"})).action, Action::version);
}

TEST(IngestOptions, Subcommands) {
  // Subcommands need the data folder but no certificate or key. The ticket comes back in the case
  // it was typed.
  const auto show = IngestOptions::parse({"show", "qd-abcd", "--data-dir", "d"});
  ASSERT_EQ(show.action, Action::show) << show.error;
  EXPECT_EQ(show.ticket, "qd-abcd");
  EXPECT_EQ(show.settings.dataFolder, "d");
  const auto list = IngestOptions::parse({"list", "--since", "36h", "--data-dir", "d"});
  ASSERT_EQ(list.action, Action::list) << list.error;
  EXPECT_EQ(list.since, std::chrono::hours(36));
  // Without --since the list goes back seven days, that is 168 hours.
  EXPECT_EQ(IngestOptions::parse({"list", "--data-dir", "d"}).since, std::chrono::hours(24 * 7));
  const auto extract = IngestOptions::parse({"extract", "QD-1", "out", "--data-dir", "d"});
  ASSERT_EQ(extract.action, Action::extract) << extract.error;
  EXPECT_EQ(extract.destination, "out");
  EXPECT_EQ(IngestOptions::parse(withRequired({"--keep-days", "30"})).keepDays, 30);
  EXPECT_EQ(IngestOptions::parse(withRequired({"--max-connections-per-address", "500"}))
                .settings.limits.perAddress,
            500u);
}

TEST(IngestOptions, TokensFromAFileOrTheEnvironment) {
  const TempHome home;
  const std::string withLineEnd = home.write("t1", "s3cret\r\n");
  // Gives two tokens: the blank line is skipped, and the line end "\r\n" is removed while the
  // spaces around "new token" stay, as they belong to the token.
  const std::string several = home.write("t2", "old-token\n\n new token \r\n");
  const std::string empty = home.write("t3", "\n\r\n");
  using Tokens = std::vector<std::string>;
  EXPECT_EQ(IngestOptions::resolveTokens(withLineEnd, std::nullopt).value(), Tokens{"s3cret"});
  EXPECT_EQ(IngestOptions::resolveTokens(several, std::nullopt).value(),
            (Tokens{"old-token", " new token "}));
  EXPECT_EQ(IngestOptions::resolveTokens(std::nullopt, "env-token").value(), Tokens{"env-token"});
  // Naming no source at all is valid and gives an empty list. A source that is named but holds no
  // token is an error, as the next two checks show.
  EXPECT_EQ(IngestOptions::resolveTokens(std::nullopt, std::nullopt).value(), Tokens());
  EXPECT_FALSE(IngestOptions::resolveTokens(empty, std::nullopt).ok());
  EXPECT_FALSE(IngestOptions::resolveTokens(std::nullopt, "").ok());
  // Two sources at once are refused rather than one silently winning over the other.
  EXPECT_FALSE(IngestOptions::resolveTokens(withLineEnd, "env-token").ok());
  EXPECT_FALSE(IngestOptions::resolveTokens(home.root() + "/missing", std::nullopt).ok());
}

}  // namespace
