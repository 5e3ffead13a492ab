#include "server/postgres/postgres_migrations.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "server/postgres/postgres_index_schema.h"
#include "server/postgres/postgres_ticket_index.h"
#include "tests/support/postgres/postgres_cluster.h"

namespace {

// The first migration sleeps after creating its table, so that a second server reading the
// version meanwhile would run it again (and fail on the table, or insert its row twice).
constexpr std::array<PostgresMigrations::Migration, 2> kSlowMigrations = {{
    {1,
     "CREATE TABLE marks (at timestamptz NOT NULL DEFAULT now()); "
     "SELECT pg_sleep(0.5); INSERT INTO marks DEFAULT VALUES;"},
    {2, "ALTER TABLE marks ADD COLUMN note text; INSERT INTO marks DEFAULT VALUES;"},
}};

class PostgresMigrationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE_POSTGRES();
    url_ = PostgresTest::cluster().createDatabase();
  }
  std::string url_;
};

TEST_F(PostgresMigrationsTest, ServersStartingTogetherMigrateOnce) {
  constexpr int kServers = 3;
  std::vector<std::string> errors(kServers);
  std::vector<int> versions(kServers, -1);
  {
    std::vector<std::jthread> servers;
    for (int server = 0; server < kServers; ++server) {
      servers.emplace_back([this, server, &errors, &versions] {
        try {
          Postgres::Connection connection(url_);
          versions[static_cast<std::size_t>(server)] =
              PostgresMigrations::apply(connection, "marks", kSlowMigrations);
        } catch (const TicketIndexError& error) {
          errors[static_cast<std::size_t>(server)] = error.what();
        }
      });
    }
  }
  EXPECT_EQ(errors, std::vector<std::string>(kServers));
  EXPECT_EQ(versions, std::vector<int>(kServers, 2));
  Postgres::Connection connection(url_);
  EXPECT_EQ(connection.execute("SELECT count(*) FROM marks").integer(0, 0), 2);
  const Postgres::Result rows =
      connection.execute("SELECT version FROM schema_versions WHERE store = 'marks' ORDER BY 1");
  ASSERT_EQ(rows.rows(), 2U);
  EXPECT_EQ(rows.integer(0, 0), 1);
  EXPECT_EQ(rows.integer(1, 0), 2);
}

TEST_F(PostgresMigrationsTest, StepsOnFromTheStoredVersionAndRefusesALaterOne) {
  Postgres::Connection connection(url_);
  EXPECT_EQ(PostgresMigrations::version(connection, "marks"), 0);
  EXPECT_EQ(PostgresMigrations::apply(connection, "marks", std::span(kSlowMigrations).first(1)), 1);
  EXPECT_EQ(PostgresMigrations::apply(connection, "marks", kSlowMigrations), 2);
  EXPECT_EQ(connection.execute("SELECT count(*) FROM marks").integer(0, 0), 2);
  // Another store in the same database keeps its own versions.
  EXPECT_EQ(PostgresMigrations::version(connection, "other"), 0);
  try {
    PostgresMigrations::apply(connection, "marks", std::span(kSlowMigrations).first(1));
    ADD_FAILURE() << "an older build migrated a newer database";
  } catch (const TicketIndexError& error) {
    EXPECT_NE(std::string(error.what()).find("newer"), std::string::npos) << error.what();
  }
  // A failing migration leaves neither its tables nor its version behind.
  constexpr std::array<PostgresMigrations::Migration, 1> kBroken = {
      {{1, "CREATE TABLE half (id int); SELECT no_such_function();"}}};
  EXPECT_THROW(PostgresMigrations::apply(connection, "broken", kBroken), TicketIndexError);
  EXPECT_EQ(PostgresMigrations::version(connection, "broken"), 0);
  EXPECT_EQ(connection.execute("SELECT to_regclass('half') IS NULL").text(0, 0), "t");
  // The lock went with the failure: the next server migrates.
  Postgres::Connection next(url_);
  next.execute("SET lock_timeout = '10s'");  // a lock left behind fails the test, not hangs it
  EXPECT_EQ(PostgresMigrations::apply(next, "marks", kSlowMigrations), 2);
}

// The index's own tables: two indexes opening an empty database together.
TEST_F(PostgresMigrationsTest, IndexesOpeningTogetherMigrateOnce) {
  std::vector<std::string> errors(2);
  {
    std::vector<std::jthread> opening;
    for (std::size_t i = 0; i < errors.size(); ++i) {
      opening.emplace_back([this, i, &errors] {
        try {
          EXPECT_EQ(PostgresTicketIndex(url_).schemaVersion(),
                    PostgresIndexSchema::migrations().back().version);
        } catch (const TicketIndexError& error) {
          errors[i] = error.what();
        }
      });
    }
  }
  EXPECT_EQ(errors, std::vector<std::string>(2));
  Postgres::Connection connection(url_);
  EXPECT_EQ(connection
                .execute("SELECT count(*) FROM schema_versions WHERE store = $1",
                         Postgres::Params().text(PostgresIndexSchema::kStore))
                .integer(0, 0),
            static_cast<std::int64_t>(PostgresIndexSchema::migrations().size()));
}

// An index of the version before the words' counts: the counts are made from the tickets
// already there, and kept by every put and removal after.
TEST_F(PostgresMigrationsTest, CountsTheWordsOfTicketsIndexedBeforeTheCounts) {
  Postgres::Connection connection(url_);
  ASSERT_EQ(PostgresMigrations::apply(connection, PostgresIndexSchema::kStore,
                                      PostgresIndexSchema::migrations().first(2)),
            2);
  for (const char* id : {"QD-1", "QD-2"}) {
    connection.execute(
        "INSERT INTO tickets (id, received, macos_version, au_version, vst3_version, host_daws, "
        "validation, validation_verdict, user_note, search_text, words) VALUES ($1, 100, '14.4', "
        "'1.4.0', '1.4.0', '[]', 0, '', 'Crackling, then silence', '', "
        "to_tsvector('quorvel_words', quorvel_word_text('Crackling, then silence')))",
        Postgres::Params().text(id));
  }
  const auto counted = [&connection](const char* word) {
    const Postgres::Result rows = connection.execute(
        "SELECT tickets FROM ticket_word_counts WHERE word = $1", Postgres::Params().text(word));
    return rows.rows() == 0 ? 0 : rows.integer(0, 0);
  };
  PostgresTicketIndex index(url_);
  EXPECT_EQ(index.schemaVersion(), PostgresIndexSchema::migrations().back().version);
  EXPECT_EQ(counted("crackling"), 2);
  EXPECT_EQ(index.query({.text = "crackling"}).total, 2U);
  index.remove("QD-1");
  EXPECT_EQ(counted("crackling"), 1);
  EXPECT_EQ(counted("silence"), 1);
  EXPECT_EQ(index.query({.text = "silence"}).total, 1U);
  connection.execute("TRUNCATE tickets");
  EXPECT_EQ(counted("crackling"), 0);
  EXPECT_EQ(index.query({.text = "crackling"}).total, 0U);
}

}  // namespace
