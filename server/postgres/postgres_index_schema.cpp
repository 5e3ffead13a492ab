#include "server/postgres/postgres_index_schema.h"

#include <array>

namespace PostgresIndexSchema {
namespace {

// The words are searched as SQLite's unicode61 tokenizer reads them: split at punctuation,
// case and diacritics folded, never stemmed (a search for "freeze" does not find "freezes").
// Texts are stored beside the filters' columns: PostgreSQL keeps long values out of line, so a
// filter scanning `tickets` still reads small rows. Ids and versions compare as bytes, as
// SQLite's do, whatever the database's collation.
constexpr std::array<PostgresMigrations::Migration, 3> kMigrations = {{
    {1, R"sql(
CREATE EXTENSION IF NOT EXISTS unaccent;
CREATE TEXT SEARCH CONFIGURATION quorvel_words (COPY = simple);
ALTER TEXT SEARCH CONFIGURATION quorvel_words
  ALTER MAPPING FOR asciiword, asciihword, hword_asciipart, word, hword, hword_part
  WITH unaccent, simple;
CREATE FUNCTION quorvel_word_text(text) RETURNS text IMMUTABLE STRICT LANGUAGE sql
  AS $$ SELECT regexp_replace($1, '[[:punct:]]+', ' ', 'g') $$;
CREATE TABLE tickets (
  id text COLLATE "C" PRIMARY KEY,
  received bigint NOT NULL,
  macos_version text COLLATE "C" NOT NULL,
  au_version text COLLATE "C" NOT NULL,
  vst3_version text COLLATE "C" NOT NULL,
  host_daws text NOT NULL,
  crash_reports bigint,
  quorvel_crashes bigint,
  validation integer NOT NULL,
  validation_verdict text NOT NULL,
  user_note text NOT NULL,
  search_text text NOT NULL,
  words tsvector NOT NULL
);
CREATE INDEX tickets_by_received ON tickets (received DESC, id DESC);
CREATE INDEX tickets_by_macos ON tickets (macos_version);
CREATE INDEX tickets_by_au ON tickets (au_version);
CREATE INDEX tickets_by_vst3 ON tickets (vst3_version);
CREATE INDEX tickets_by_words ON tickets USING gin (words);
)sql"},
    // A group's numbers are counted from its reports, so that putting a ticket again never
    // leaves a stale count behind.
    {2, R"sql(
CREATE TABLE crash_groups (
  group_id text COLLATE "C" PRIMARY KEY,
  signature text NOT NULL,
  title text NOT NULL
);
CREATE TABLE crash_reports (
  ticket_id text COLLATE "C" NOT NULL,
  report text COLLATE "C" NOT NULL,
  group_id text COLLATE "C" NOT NULL REFERENCES crash_groups (group_id),
  received bigint NOT NULL,
  plugin_version text NOT NULL,
  macos_version text NOT NULL,
  host text NOT NULL,
  PRIMARY KEY (ticket_id, report)
);
CREATE INDEX crash_reports_by_group ON crash_reports (group_id, received DESC);
CREATE INDEX crash_reports_by_received ON crash_reports (received);
)sql"},
    // How many tickets hold each word, kept by the tickets' own statements: the desk's total for
    // a search of one common word would otherwise be a scan of every ticket's words (the GIN
    // index finds the tickets, but PostgreSQL still reads each one's row to count it). The
    // words are changed in sorted order, so that puts running at once take the rows' locks in
    // one order and never deadlock. The table is filled under a lock that keeps out every put
    // until the triggers are in place.
    {3, R"sql(
CREATE TABLE ticket_word_counts (
  word text COLLATE "C" PRIMARY KEY,
  tickets bigint NOT NULL
);
CREATE FUNCTION quorvel_count_words() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO ticket_word_counts AS counted (word, tickets)
  SELECT word, sum(change) FROM (
    SELECT unnest(tsvector_to_array(NEW.words)) AS word, 1 AS change WHERE TG_OP <> 'DELETE'
    UNION ALL
    SELECT unnest(tsvector_to_array(OLD.words)), -1 WHERE TG_OP <> 'INSERT'
  ) AS changes
  GROUP BY word HAVING sum(change) <> 0 ORDER BY word
  ON CONFLICT (word) DO UPDATE SET tickets = counted.tickets + EXCLUDED.tickets;
  RETURN NULL;
END $$;
CREATE FUNCTION quorvel_forget_word_counts() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM ticket_word_counts;
  RETURN NULL;
END $$;
LOCK TABLE tickets IN SHARE ROW EXCLUSIVE MODE;
INSERT INTO ticket_word_counts (word, tickets)
  SELECT word, count(*) FROM tickets, unnest(tsvector_to_array(words)) AS word GROUP BY word;
CREATE TRIGGER tickets_count_words AFTER INSERT OR DELETE OR UPDATE OF words ON tickets
  FOR EACH ROW EXECUTE FUNCTION quorvel_count_words();
CREATE TRIGGER tickets_forget_word_counts AFTER TRUNCATE ON tickets
  FOR EACH STATEMENT EXECUTE FUNCTION quorvel_forget_word_counts();
)sql"},
}};

}  // namespace

std::span<const PostgresMigrations::Migration> migrations() {
  return kMigrations;
}

}  // namespace PostgresIndexSchema
