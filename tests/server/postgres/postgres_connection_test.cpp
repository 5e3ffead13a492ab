#include "server/postgres/postgres_connection.h"

#include <gtest/gtest.h>

#include "tests/support/postgres/postgres_cluster.h"

namespace {

TEST(PostgresUrlTest, RedactsThePasswordOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"postgresql://desk:s3cret@db.example:5432/quorvel",
       "postgresql://desk:***@db.example:5432/quorvel"},
      {"postgres://desk:p@ss:w@rd@db/quorvel", "postgres://desk:***@db/quorvel"},
      {"postgresql://desk@db/quorvel?password=s3cret&sslmode=require",
       "postgresql://desk@db/quorvel?password=***&sslmode=require"},
      {"postgresql://db/quorvel?sslmode=require&password=s3cret",
       "postgresql://db/quorvel?sslmode=require&password=***"},
      {"postgresql://desk@db/quorvel", "postgresql://desk@db/quorvel"},
      {"postgresql:///quorvel?host=/run/postgresql", "postgresql:///quorvel?host=/run/postgresql"},
      {"host=db password=s3cret", "(not a URL)"},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Postgres::redacted(url), expected);
  }
  EXPECT_TRUE(Postgres::isConnectionUrl("postgresql://db/quorvel"));
  EXPECT_TRUE(Postgres::isConnectionUrl("postgres://db/quorvel"));
  EXPECT_FALSE(Postgres::isConnectionUrl("/srv/quorvel"));
  EXPECT_FALSE(Postgres::isConnectionUrl("mysql://db/quorvel"));
}

class PostgresConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE_POSTGRES();
    url_ = PostgresTest::cluster().createDatabase();
  }
  std::string url_;
};

// The failure names where it tried, never with the password.
TEST_F(PostgresConnectionTest, AFailedConnectionKeepsThePasswordOut) {
  const std::string port = std::to_string(PostgresTest::cluster().port());
  for (const std::string& url :
       {"postgresql://intruder:hunter2-secret@127.0.0.1:" + port + "/postgres",
        "postgresql://quorvel_test@127.0.0.1:" + port + "/missing?password=hunter2-secret"}) {
    SCOPED_TRACE(Postgres::redacted(url));
    try {
      Postgres::Connection connection(url);
      ADD_FAILURE() << "connected";
    } catch (const TicketIndexError& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
      EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
    }
  }
}

// Values travel as parameters: text that would break a statement built by hand comes back
// unchanged, and the table it names is still there.
TEST_F(PostgresConnectionTest, CarriesValuesAsParametersOnly) {
  Postgres::Connection connection(url_);
  connection.execute("CREATE TABLE notes (body text, number bigint)");
  const std::vector<std::string> hostile = {"'; DROP TABLE notes; --", "$1", "\\x00",
                                            "résumé \xF0\x9F\x8E\xB9", "",   "a\"b'c\\d"};
  for (const std::string& text : hostile) {
    connection.execute("INSERT INTO notes (body, number) VALUES ($1, $2)",
                       Postgres::Params().text(text).integer(std::int64_t{-42}));
  }
  connection.execute("INSERT INTO notes (body, number) VALUES ($1, $2)",
                     Postgres::Params().text("null").integer(std::optional<std::int64_t>()));
  const Postgres::Result rows = connection.execute("SELECT body, number FROM notes ORDER BY ctid");
  ASSERT_EQ(rows.rows(), hostile.size() + 1);
  for (std::size_t row = 0; row < hostile.size(); ++row) {
    EXPECT_EQ(rows.text(row, 0), hostile[row]);
    EXPECT_EQ(rows.integer(row, 1), -42);
  }
  EXPECT_EQ(rows.optionalInteger(hostile.size(), 1), std::nullopt);
  EXPECT_EQ(connection
                .execute("DELETE FROM notes WHERE number = $1",
                         Postgres::Params().integer(std::int64_t{-42}))
                .changed(),
            hostile.size());
}

TEST_F(PostgresConnectionTest, RaisesTheServersErrorsAndRollsBack) {
  Postgres::Connection connection(url_);
  connection.execute("CREATE TABLE notes (body text PRIMARY KEY)");
  EXPECT_THROW(connection.execute("SELECT * FROM no_such_table"), TicketIndexError);
  try {
    Postgres::Transaction transaction(connection);
    connection.execute("INSERT INTO notes VALUES ($1)", Postgres::Params().text("kept out"));
    connection.execute("INSERT INTO notes VALUES ($1)", Postgres::Params().text("kept out"));
    transaction.commit();
    ADD_FAILURE() << "a duplicate key was accepted";
  } catch (const TicketIndexError& error) {
    EXPECT_NE(std::string(error.what()).find("duplicate key"), std::string::npos) << error.what();
  }
  // The connection is usable again, and the failed transaction left nothing.
  EXPECT_EQ(connection.execute("SELECT count(*) FROM notes").integer(0, 0), 0);
  EXPECT_THROW(connection.execute("SELECT 'x'::text").integer(0, 0), TicketIndexError);
}

}  // namespace
