#include "server/ingest_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
      withRequired({"--keep-days", "0"}),
      withRequired({"--keep-days", "36501"}),  // past a century: the clock's range is near
      withRequired({"--keep-days", "200000"}),
      {"list", "--since", "36501d", "--data-dir", "d"},
      {"list", "--since", "200000d", "--data-dir", "d"},
      {"list", "--since", "876001h", "--data-dir", "d"},
      {"list", "--since", "9223372036854775807m", "--data-dir", "d"},
      {"list", "--since", "7w", "--data-dir", "d"},
      {"show", "--data-dir", "d"},
      {"extract", "QD-1", "--data-dir", "d"},
      {"list"},
      withRequired({"--store", "s3://quorvel/tickets"}),  // where is the store?
      withRequired({"--s3-endpoint", "http://127.0.0.1:9000"}),
      withRequired({"--store", "s3://Quorvel/tickets", "--s3-endpoint", "http://127.0.0.1:9000"}),
      withRequired({"--store", "s3://quorvel/tickets", "--s3-endpoint", "ftp://127.0.0.1"}),
  };
  for (const auto& args : bad) {
    const auto line = IngestOptions::parse(args);
    EXPECT_EQ(line.action, Action::usageError) << ::testing::PrintToString(args);
    EXPECT_FALSE(line.error.empty());
    EXPECT_EQ(line.error.find("s3cret"), std::string::npos);
  }
}

TEST(IngestOptions, TheDesksSessionTimesTakeAnAgeWithinBounds) {
  using std::chrono::seconds;
  struct Case {
    std::vector<std::string> extra;
    std::optional<seconds> idle;
    std::optional<seconds> lifetime;
    bool accepted;
  };
  const Case cases[] = {
      {{"--desk-port", "0"}, std::nullopt, std::nullopt, true},
      {{"--desk-port", "0", "--session-idle", "5s", "--session-lifetime", "30d"},
       seconds(5),
       seconds(30 * 86400),
       true},
      {{"--desk-port", "0", "--session-idle", "45m"}, seconds(45 * 60), std::nullopt, true},
      {{"--desk-port", "0", "--session-lifetime", "8h"}, std::nullopt, seconds(8 * 3600), true},
      {{"--desk-port", "0", "--session-idle", "4s"}, {}, {}, false},
      {{"--desk-port", "0", "--session-idle", "0m"}, {}, {}, false},
      {{"--desk-port", "0", "--session-lifetime", "31d"}, {}, {}, false},
      {{"--desk-port", "0", "--session-idle", "30"}, {}, {}, false},
      {{"--desk-port", "0", "--session-idle", "2026-05-08"}, {}, {}, false},
      {{"--session-idle", "30m"}, {}, {}, false},  // without the desk it bounds nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    const auto line = IngestOptions::parse(withRequired(c.extra));
    if (!c.accepted) {
      EXPECT_EQ(line.action, Action::usageError);
      EXPECT_FALSE(line.error.empty());
      continue;
    }
    ASSERT_EQ(line.action, Action::serve) << line.error;
    EXPECT_EQ(line.desk.sessionIdle, c.idle);
    EXPECT_EQ(line.desk.sessionLifetime, c.lifetime);
  }
  const std::string help = IngestOptions::usage();
  EXPECT_NE(help.find("--session-idle AGE"), std::string::npos);
  EXPECT_NE(help.find("--session-lifetime AGE"), std::string::npos);
}

TEST(IngestOptions, TakesAnObjectStoreWhoseKeysComeFromElsewhere) {
  for (const auto& args :
       {withRequired({"--store", "s3://quorvel/tickets/", "--s3-endpoint", "https://s3.test/",
                      "--s3-credentials", "keys"}),
        std::vector<std::string>{"extract", "QD-1", "out", "--data-dir", "d", "--s3-endpoint",
                                 "https://s3.test", "--store", "s3://quorvel/tickets",
                                 "--s3-credentials", "keys"}}) {
    const auto line = IngestOptions::parse(args);
    ASSERT_NE(line.action, Action::usageError) << line.error;
    ASSERT_TRUE(line.s3.has_value());
    EXPECT_EQ(line.s3->endpoint, "https://s3.test");
    EXPECT_EQ(line.s3->bucket, "quorvel");
    EXPECT_EQ(line.s3->prefix, "tickets");
    EXPECT_TRUE(line.s3->secretKey.empty());
    EXPECT_EQ(line.s3CredentialsFile, "keys");
  }
}

// An option the server does not know is named as such, wherever it stands; only a known
// option at the end lacks its value.
TEST(IngestOptions, UnknownOptionsAreNamed) {
  EXPECT_EQ(IngestOptions::parse(withRequired({"--verbose"})).error, "unknown option --verbose");
  EXPECT_EQ(IngestOptions::parse({"--verbose", "--cert", "c"}).error, "unknown option --verbose");
  EXPECT_EQ(IngestOptions::parse(withRequired({"--keep-days"})).error, "--keep-days needs a value");
  EXPECT_EQ(IngestOptions::parse({"--version"}).action, Action::version);
  EXPECT_EQ(IngestOptions::parse(withRequired({"--version"})).action, Action::version);
}

TEST(IngestOptions, Subcommands) {
  const auto show = IngestOptions::parse({"show", "qd-abcd", "--data-dir", "d"});
  ASSERT_EQ(show.action, Action::show) << show.error;
  EXPECT_EQ(show.ticket, "qd-abcd");
  EXPECT_EQ(show.settings.dataFolder, "d");
  const auto list = IngestOptions::parse({"list", "--since", "36h", "--data-dir", "d"});
  ASSERT_EQ(list.action, Action::list) << list.error;
  EXPECT_EQ(list.since, std::chrono::hours(36));
  EXPECT_EQ(IngestOptions::parse({"list", "--data-dir", "d"}).since, std::chrono::hours(24 * 7));
  const auto extract = IngestOptions::parse({"extract", "QD-1", "out", "--data-dir", "d"});
  ASSERT_EQ(extract.action, Action::extract) << extract.error;
  EXPECT_EQ(extract.destination, "out");
  EXPECT_EQ(IngestOptions::parse(withRequired({"--keep-days", "30"})).keepDays, 30);
  EXPECT_EQ(IngestOptions::parse(withRequired({"--keep-days", "36500"})).keepDays, 36500);
  for (const char* century : {"36500d", "876000h", "52560000m"}) {
    EXPECT_EQ(IngestOptions::parse({"list", "--since", century, "--data-dir", "d"}).since,
              std::chrono::hours(24 * 36500))
        << century;
  }
  EXPECT_EQ(IngestOptions::parse(withRequired({"--max-connections-per-address", "500"}))
                .settings.limits.perAddress,
            500u);
}

TEST(IngestOptions, TokensFromAFileOrTheEnvironment) {
  const TempHome home;
  const std::string withLineEnd = home.write("t1", "s3cret\r\n");
  const std::string several = home.write("t2", "old-token\n\n new token \r\n");
  const std::string empty = home.write("t3", "\n\r\n \t\n");
  using Tokens = std::vector<std::string>;
  const auto tokensOf = [](const std::optional<std::string>& file,
                           const std::optional<std::string>& environment) {
    return IngestOptions::resolveTokens(file, environment).value().tokens;
  };
  EXPECT_EQ(tokensOf(withLineEnd, std::nullopt), Tokens{"s3cret"});
  EXPECT_EQ(tokensOf(several, std::nullopt), (Tokens{"old-token", "new token"}));
  EXPECT_EQ(tokensOf(std::nullopt, "env-token"), Tokens{"env-token"});
  EXPECT_EQ(tokensOf(std::nullopt, std::nullopt), Tokens());
  EXPECT_FALSE(IngestOptions::resolveTokens(empty, std::nullopt).ok());
  EXPECT_FALSE(IngestOptions::resolveTokens(std::nullopt, "").ok());
  EXPECT_FALSE(IngestOptions::resolveTokens(withLineEnd, "env-token").ok());
  EXPECT_FALSE(IngestOptions::resolveTokens(home.root() + "/missing", std::nullopt).ok());
}

// An editor's byte order mark or a blank after the token would refuse every client: both are
// dropped, and the log says so without the token. So it does when any local user can read it.
TEST(IngestOptions, TokenFileCleanedAndCheckedWithWarnings) {
  const TempHome home;
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> tokens;
    std::vector<std::string> warnings;
  } cases[] = {
      {"clean", "tok-a\ntok-b\r\n", {"tok-a", "tok-b"}, {}},
      {"byte order mark",
       "\xEF\xBB\xBFtok-a\n",
       {"tok-a"},
       {"token file: removed the byte order mark at its start"}},
      {"blanks",
       "tok-a \r\n\n\ttok-b\n",
       {"tok-a", "tok-b"},
       {"token file: removed blanks around the token on line 1",
        "token file: removed blanks around the token on line 3"}},
      {"inner blank kept", "tok a\n", {"tok a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = home.write("tokens", c.text);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const auto found = IngestOptions::resolveTokens(file, std::nullopt);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value().tokens, c.tokens);
    EXPECT_EQ(found.value().warnings, c.warnings);
  }

  const std::string file = home.write("tokens", "tok-a\n");
  for (const mode_t mode : {0600, 0640, 0644, 0604}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    const auto warnings = IngestOptions::resolveTokens(file, std::nullopt).value().warnings;
    const bool everyone = (mode & S_IROTH) != 0;
    ASSERT_EQ(warnings.size(), everyone ? 1u : 0u);
    if (everyone) {
      EXPECT_TRUE(warnings[0].starts_with("token file: readable by every local user (mode 06"));
      EXPECT_EQ(warnings[0].find("tok-a"), std::string::npos);
    }
  }
}

}  // namespace
