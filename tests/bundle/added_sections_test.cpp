/*
 * Checks what the summary page, the notes text and the facts JSON make of a CollectedData. The
 * record is filled by collectors that run against a temporary home and fake commands, or is set up
 * by hand, and then goes through the BundleBuilder functions with one fixed moment, so results can
 * be compared as exact text. SchemaChecker holds the JSON to the schema in the docs folder, and
 * one test damages a valid record to show that the checker does report errors. Homes and fake
 * commands have to exist before a collector runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "bundle/collection_notes_text.h"
#include "bundle/facts_json.h"
#include "bundle/summary.h"
#include "collect/au_system_log.h"
#include "collect/collection_notes.h"
#include "collect/command_runner.h"
#include "collect/crash_reports.h"
#include "collect/system_info.h"
#include "tests/support/crash_fixtures.h"
#include "tests/support/fake_commands.h"
#include "tests/support/mac_home.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono;
using nlohmann::json;

// A fixed moment keeps the output repeatable: the facts give it as 2026-03-07T09:05:03Z.
const FileAccess::TimePoint kMarch7 = sys_days{2026y / March / 7} + 9h + 5min + 3s;

// The page with the added sections cut out, which must be the page as it always was.
std::string withoutAddedSections(std::string page) {
  // Both searches match from the blank line before a heading, so the erase leaves one blank line
  // between the older text and the user's issue. This relies on the crash analysis being the first
  // added section and on the user's issue following the last one.
  const std::size_t start = page.find("\n\n## Crash analysis\n");
  const std::size_t end = page.find("\n\n## User-Reported Issue\n");
  if (start != std::string::npos) page.erase(start, end - start);
  return page;
}

// Takes the record by value, so the caller's copy stays whole for the other half of the
// comparison. A new fact that shows in an added section has to be cleared here too, or the two
// pages will differ.
CollectedData withoutAddedFacts(CollectedData data) {
  data.files.crashAnalyses.clear();
  // The facts the summary had before its added sections stay.
  SystemFacts& facts = data.commands.system;
  facts.mac.macOSBuild.clear();
  facts.mac.macModel.clear();
  facts.plugin.vst3Version.clear();
  facts.daws.applications.clear();
  facts.audio = {};
  facts.toolVersion.clear();
  data.collectionNotes.clear();
  return data;
}

TEST(AddedSections, FourReportsGiveTheirVerdictsNewestFirst) {
  const TempHome home;
  CrashFixtures::writeFourVerdicts(home);
  CollectedData data;
  DiagnosticsCollector::collectCrashReports(data);

  // The same note and moment go into both pages of this test, which leaves the added facts as the
  // one difference between them.
  const std::string page = BundleBuilder::buildSummary(data, "note", kMarch7);
  const std::string expected =
      "### Crash Reports (last 30 days)\n"
      "(see au-crashes.txt \xE2\x80\x94 relevant crashes found)\n\n"
      "## Crash analysis\n"
      "Quorvel on the crashing thread: 1; Quorvel loaded, not on the crashing thread: 1; "
      "Quorvel not loaded: 1; could not be read: 1\n"
      "- LUNA-2026-12-16-104207.ips: Quorvel on the crashing thread (Quorvel 1.4.0) \xE2\x80\x94 "
      "LUNA 1.9.2, EXC_BAD_ACCESS (SIGSEGV)\n"
      "- Live-2026-12-16-094207.ips: Quorvel loaded, not on the crashing thread (Quorvel 1.4.1) "
      "\xE2\x80\x94 Live 12.1, EXC_CRASH (SIGABRT)\n"
      "- Logic Pro X-2026-12-16-084207.crash: Quorvel not loaded \xE2\x80\x94 Logic Pro X 10.8.1 "
      "(6085), EXC_BAD_INSTRUCTION (SIGILL)\n"
      "- LUNA-2026-12-16-074207.ips: could not be read: the report's body is not complete JSON "
      "\xE2\x80\x94 LUNA 1.9.2\n"
      "(full detail in crash-analysis.txt)\n\n"
      "## User-Reported Issue\n";
  EXPECT_NE(page.find(expected), std::string::npos) << page;
  // Two routes to the old page must meet: cutting the sections out of the new page, and building a
  // page from a record without the facts behind them. A stray blank line or a changed older
  // section breaks the equality.
  EXPECT_EQ(withoutAddedSections(page),
            BundleBuilder::buildSummary(withoutAddedFacts(data), "note", kMarch7));
}

TEST(AddedSections, ACommandStoppedAtTheBoundShowsInTheNotes) {
  const TempHome home;
  const FakeCommands commands;
  // The line is printed at once and the sleep far outlasts the 200 ms bound, so the run has
  // partial output when it is stopped. With exec the shell becomes the sleep, which leaves one
  // process to stop instead of a shell and its child.
  commands.add("log", "echo first line; exec sleep 30");
  CollectedData data;
  data.commands.auSystemLog =
      CollectionNotes::run(data.collectionNotes, "command log show", 200ms).value();

  const std::string page = BundleBuilder::buildSummary(data, "", kMarch7);
  // The elapsed time differs from run to run, so the line is taken from the formatter and just its
  // fixed start is spelled out below.
  const std::string line = BundleBuilder::collectionNoteLine(data.collectionNotes.at(0));
  EXPECT_TRUE(line.starts_with("- command log show: timed out at the bound, ")) << line;
  // Heading, line and footer are matched as one piece, which also proves that no other note stands
  // in the section.
  EXPECT_NE(page.find("\n\n## Collection notes\n" + line +
                      "\n(every command and file in collection-notes.txt)\n\n## User-Reported"),
            std::string::npos)
      << page;
  EXPECT_NE(BundleBuilder::collectionNotesText(data.collectionNotes).find(line + "\n"),
            std::string::npos);
  // Output printed before the bound is kept, without its final line feed.
  EXPECT_EQ(data.commands.auSystemLog, "first line");
}

// The commands that system info and the system-log stage run for themselves, each in turn hung,
// missing or printing bytes that are not UTF-8: each leaves its note in collection-notes.txt,
// and the ones that matter also in the summary.
TEST(AddedSections, EveryCommandACollectorRunsLeavesItsNote) {
  enum class Stage { systemInfo, systemLog };
  // The sysctl fakes branch on $2, the key after -n, so one script can answer some keys and hang
  // on another. In the fallback case the brand string is the byte 0xFF, which cannot occur in
  // UTF-8, so the collector goes on to ask for hw.model, and that call hangs.
  const struct {
    const char* name;
    Stage stage;
    const char* command;  // the fake installed; none when empty
    const char* body;
    const char* subject;  // how the note's subject starts
    NoteOutcome outcome;
  } cases[] = {
      {"sw_vers hangs", Stage::systemInfo, "sw_vers", "echo 14.6; exec sleep 30",
       "sw_vers -productVersion", NoteOutcome::timedOut},
      {"sw_vers missing", Stage::systemInfo, "", "", "sw_vers -productVersion",
       NoteOutcome::notFound},
      {"brand string hangs", Stage::systemInfo, "sysctl",
       "case \"$2\" in machdep.cpu.brand_string) exec sleep 30;; esac; echo 1",
       "sysctl -n machdep.cpu.brand_string", NoteOutcome::timedOut},
      {"fallback model hangs", Stage::systemInfo, "sysctl",
       "case \"$2\" in machdep.cpu.brand_string) printf '\\377';; hw.model) exec sleep 30;; esac",
       "sysctl -n hw.model", NoteOutcome::timedOut},
      {"memory size not UTF-8", Stage::systemInfo, "sysctl",
       "case \"$2\" in hw.memsize) printf '\\377\\n';; *) echo 1;; esac", "sysctl -n hw.memsize",
       NoteOutcome::notUtf8},
      {"log hangs", Stage::systemLog, "log", "echo 'x Error y'; exec sleep 30", "command log show",
       NoteOutcome::timedOut},
      {"log missing", Stage::systemLog, "", "", "command log show", NoteOutcome::notFound},
      {"log not UTF-8", Stage::systemLog, "log", "printf 'Error \\377\\n'", "command log show",
       NoteOutcome::notUtf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempHome home;
    const FakeCommands commands;
    // A case with an empty command installs nothing, so the lookup itself has to fail.
    if (*c.command != '\0') commands.add(c.command, c.body);
    CollectedData data;
    // Long enough for a fake that just echoes, and far below the 30 seconds that the hanging ones
    // sleep.
    const auto bound = 300ms;
    if (c.stage == Stage::systemInfo) {
      data.commands.system = DiagnosticsCollector::collectSystemInfo(data.collectionNotes, bound);
    } else {
      data.commands.auSystemLog =
          DiagnosticsCollector::collectAUSystemLog(data.collectionNotes, bound);
    }

    // System info runs several commands and leaves several notes, so the note is found by the
    // start of its subject and not by its position.
    const auto note =
        std::find_if(data.collectionNotes.begin(), data.collectionNotes.end(),
                     [&](const CollectionNote& n) { return n.subject.starts_with(c.subject); });
    if (note == data.collectionNotes.end()) {
      ADD_FAILURE() << "no note for " << c.subject;
      // Going on to the next case keeps the rest of the table running, where a fatal assertion
      // would end the test here. It also keeps the end iterator from being dereferenced below.
      continue;
    }
    EXPECT_EQ(note->outcome, c.outcome);
    // Even a command that was not found carries a time.
    EXPECT_TRUE(note->elapsed.has_value());
    if (*c.command == '\0') {
      EXPECT_EQ(note->detail, "no such command on this machine");
    }
    const std::string line = BundleBuilder::collectionNoteLine(*note);
    EXPECT_NE(BundleBuilder::collectionNotesText(data.collectionNotes).find(line + "\n"),
              std::string::npos);
    const std::string page = BundleBuilder::buildSummary(data, "", kMarch7);
    // The line is looked for from the section's heading onwards, so the same words earlier on the
    // page would not count.
    const std::size_t section = page.find("\n## Collection notes\n");
    const bool inSummary =
        section != std::string::npos && page.find(line, section) != std::string::npos;
    // A timeout or bad UTF-8 belongs in the summary, while a command that ran or does not exist
    // stays in the full notes.
    EXPECT_EQ(inSummary, c.outcome != NoteOutcome::ran && c.outcome != NoteOutcome::notFound)
        << page;
  }
}

TEST(AddedSections, NotesThatDoNotMatterStayOutOfTheSummary) {
  CollectedData data;
  // The first note sets no outcome and is printed as "ran", the default. The second has no elapsed
  // time, so its line ends without one.
  data.collectionNotes = {{.subject = "sw_vers -buildVersion", .elapsed = 12ms},
                          {.subject = "auval -v aufx Kzmq Vtrh", .outcome = NoteOutcome::noOutput}};
  const std::string page = BundleBuilder::buildSummary(data, "", kMarch7);
  EXPECT_EQ(page.find("## Collection notes"), std::string::npos);
  EXPECT_EQ(BundleBuilder::collectionNotesText(data.collectionNotes),
            "Commands run and files that could not be read, in the order of the run.\n"
            "- sw_vers -buildVersion: ran, 12 ms\n"
            "- auval -v aufx Kzmq Vtrh: no output (not found, failed to start, or not UTF-8)\n");
}

TEST(AddedSections, MoreFactsSection) {
  CollectedData data = MacHome::expectedData("/Users/sam");
  data.commands.system.toolVersion = "1.0.0";
  const std::string page = BundleBuilder::buildSummary(data, "", kMarch7);
  // The expected text runs from the blank line before the heading to the one after the last fact,
  // so an extra, missing or reordered fact fails the match.
  EXPECT_NE(page.find("\n\n## More facts\n"
                      "- VST3 version: 1.4.1\n"
                      "- macOS build: 23G93\n"
                      "- Mac model: Mac14,12\n"
                      "- DAW versions: LUNA 1.9.2 (LUNA.app)\n"
                      "- Default input: Apollo Twin X, 48000 Hz\n"
                      "- Default output: MacBook Pro Speakers, 44100 Hz\n"
                      "- Quorvel Diagnostics version: 1.0.0\n\n"),
            std::string::npos)
      << page;
}

// A checker for the part of JSON Schema the facts schema uses: type (one or a list), const,
// enum, required, properties, additionalProperties: false, items and local $ref.
class SchemaChecker {
 public:
  explicit SchemaChecker(json schema) : root_(std::move(schema)) {}

  // Clearing first lets one checker serve several values. The result is a copy, one entry per
  // error, each starting with the path of the value, as in "$.system: missing macModel".
  std::vector<std::string> check(const json& value) {
    errors_.clear();
    visit(value, root_, "$");
    return errors_;
  }

 private:
  // A type name not listed here matches nothing, so a schema that starts to use another one, such
  // as "number", shows up as a wrong type until it is added.
  static bool hasType(const json& value, const std::string& type) {
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    if (type == "integer") return value.is_number_integer();
    if (type == "boolean") return value.is_boolean();
    if (type == "null") return value.is_null();
    return false;
  }

  const json& resolve(const json& schema) const {
    if (!schema.contains("$ref")) return schema;
    const std::string ref = schema["$ref"];
    // Dropping the leading # turns a local reference into a JSON pointer: "#/a/b" becomes "/a/b".
    // A pointer to nothing throws, so a broken reference cannot pass unnoticed.
    return root_.at(json::json_pointer(ref.substr(1)));
  }

  void visit(const json& value, const json& reference, const std::string& where) {
    const json& schema = resolve(reference);
    if (schema.contains("type")) {
      // A single type name is wrapped in an array, so "string" and ["string", "null"] take the
      // same path.
      const json types = schema["type"].is_array() ? schema["type"] : json::array({schema["type"]});
      if (std::none_of(types.begin(), types.end(),
                       [&](const json& type) { return hasType(value, type); })) {
        // A value of the wrong type gives one error and is not looked into further, which keeps
        // the error counts predictable.
        return errors_.push_back(where + ": wrong type");
      }
    }
    if (schema.contains("const") && value != schema["const"]) errors_.push_back(where + ": const");
    if (schema.contains("enum") &&
        std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end()) {
      errors_.push_back(where + ": not in enum");
    }
    if (value.is_object()) visitObject(value, schema, where);
    if (value.is_array() && schema.contains("items")) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        visit(value[i], schema["items"], where + "[" + std::to_string(i) + "]");
      }
    }
  }

  void visitObject(const json& value, const json& schema, const std::string& where) {
    // An absent keyword falls back to a value that demands nothing: no required keys, no known
    // properties, extra keys allowed.
    for (const json& key : schema.value("required", json::array())) {
      if (!value.contains(key)) errors_.push_back(where + ": missing " + key.get<std::string>());
    }
    const json properties = schema.value("properties", json::object());
    for (const auto& [key, member] : value.items()) {
      // The lookup has to come first, because operator[] on a const json must not be given a
      // missing key.
      if (properties.contains(key)) {
        visit(member, properties[key], where + "." + key);
      } else if (schema.value("additionalProperties", true) == false) {
        errors_.push_back(where + ": unexpected " + key);
      }
    }
  }

  json root_;
  std::vector<std::string> errors_;
};

json loadSchema() {
  // The macro has to be a string literal, since it is joined to the path at compile time.
  // Malformed JSON throws.
  return json::parse(readFile(QUORVEL_SOURCE_DIR "/docs/facts.schema.json"));
}

TEST(FactsJson, AFullRecordValidatesAgainstTheDocumentedSchema) {
  const TempHome home;
  CrashFixtures::writeFourVerdicts(home);
  CollectedData data = MacHome::expectedData(home.home());
  DiagnosticsCollector::collectCrashReports(data);
  // Added after the collector has run, so it is the last note, which the check on back() below
  // depends on.
  data.collectionNotes.push_back(
      {.subject = "log", .outcome = NoteOutcome::timedOut, .elapsed = 300000ms});
  data.commands.system.audio.input = {};  // a device not found is null
  const std::string text = BundleBuilder::factsJson(data, "caf\xC3\xA9 note", false, kMarch7);

  const json facts = json::parse(text);
  SchemaChecker checker(loadSchema());
  // Comparing with an empty list, instead of asking for empty(), prints the errors themselves on
  // failure.
  EXPECT_EQ(checker.check(facts), std::vector<std::string>{}) << text;
  EXPECT_EQ(facts["schemaVersion"], BundleBuilder::kFactsSchemaVersion);
  EXPECT_EQ(facts["generated"], "2026-03-07T09:05:03Z");
  EXPECT_EQ(facts["crashReports"]["counts"]["quorvelOnCrashingThread"], 1);
  EXPECT_EQ(facts["crashReports"]["reports"][0]["verdict"], "quorvelOnCrashingThread");
  EXPECT_EQ(facts["audio"]["defaultOutput"]["sampleRate"], "44100");
  EXPECT_TRUE(facts["audio"]["defaultInput"].is_null());
  EXPECT_EQ(facts["userNote"], "caf\xC3\xA9 note");
  EXPECT_EQ(facts["collectionNotes"].back()["elapsedMs"], 300000);
}

TEST(FactsJson, TheCheckerCatchesWhatTheSchemaForbids) {
  SchemaChecker checker(loadSchema());
  json facts = json::parse(BundleBuilder::factsJson(CollectedData{}, "", false, kMarch7));
  // The record must be valid before it is damaged, or the count below would mix in older errors.
  ASSERT_EQ(checker.check(facts), std::vector<std::string>{});
  facts["system"].erase("macModel");
  facts["plugin"]["auInstalled"] = "yes";
  facts["extra"] = 1;
  facts["crashReports"]["reports"] = json::array({{{"verdict", "maybe"}}});
  // The four edits give one error each: a missing key, a wrong type, an unexpected key and a
  // verdict outside the enum. The other eleven are the required members that the one-member report
  // lacks.
  EXPECT_EQ(checker.check(facts).size(), 4u + 11u) << json(checker.check(facts)).dump(1);
}

}  // namespace
