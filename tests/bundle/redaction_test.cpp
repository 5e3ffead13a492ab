/*
 * Checks that redaction takes the user's home folder, account name and full name out of a
 * diagnostics bundle and leaves the evidence around them readable. The fixture builds the same
 * identifying record twice, plain and redacted, and searches both archives byte by byte, so the
 * plain one proves the search can find what the redacted one must lack. The tests below it apply
 * the rules to short strings, one spelling or exception per case, then to a line longer than the
 * redactor's window. The last one ties the current identity to the account running the tests.
 */
#include "bundle/redaction.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "bundle/bundle_builder.h"
#include "tests/bundle/archive_reader.h"
#include "tests/support/crash_fixtures.h"
#include "tests/support/raw_logs.h"
#include "tests/support/temp_home.h"

namespace {

constexpr char kAccount[] = "zqalice";
// The hyphen gives the name three parts, Zoe, Quill and Alice, and the record also uses the first
// name alone. Replacing just the complete name would therefore leave traces that the later
// searches find.
constexpr char kFullName[] = "Zoe Quill-Alice";

// The home folder as a crash report's JSON writes it ("\/") and as a URL writes it ("%2F").
std::string jsonEscaped(const std::string& path) {
  // A home of /a/b becomes \/a\/b here, which no longer contains /a/b as a substring. A search for
  // the plain path would miss it, so this spelling needs its own check.
  std::string out;
  for (const char c : path) out += c == '/' ? std::string("\\/") : std::string(1, c);
  return out;
}
std::string slashesEncoded(const std::string& path) {
  std::string out;
  for (const char c : path) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

// A record that names the user everywhere a real one can: paths in logs, crash reports and
// notes, a raw log's name, the note, the plug-in path.
CollectedData recordNamingTheUser(const std::string& home) {
  const std::string account = kAccount;
  CollectedData data;
  data.files.lunaErrors =
      "=== LUNA.txt ===\n@ERROR cannot open " + home + "/Music/" + account + ".luna";
  data.commands.auvalOutput = "* * PASS";
  // Excerpts as many reports leave them: on disk, not in the record's text.
  data.files.auCrashExcerpts =
      RawLogs::snapshotOf("=== LUNA.ips ===\nUser: " + std::string(kFullName) + " (" + account +
                          ")\n" + home + "/Music\n\"path\":\"" + jsonEscaped(home) +
                          "\\/Library\\/LUNA\"\n" + slashesEncoded(home) + "%2FMusic\n");
  // Device names carry the owner's name in two ways: the account with a plain apostrophe, and the
  // first name with the typographic one, U+2019. Neither holds the complete full name, so a rule
  // for that alone would pass both by.
  data.commands.systemAudio = account + "'s AirPods:\n    Zoe\u2019s AirPods Pro:\n";
  data.commands.auSystemLog = "coreaudiod: client " + account;
  data.commands.pluginList =
      "=== VST3 ===\n  " + home + "/Library/Audio/Plug-Ins/VST3/Quorvel.vst3";
  // The account stands in the log's name and the full name in its content. The name becomes an
  // archive entry name, so both have to be redacted.
  data.files.rawLunaLogs = {
      RawLogs::rawLog("LUNA_" + account + ".txt", "session of " + std::string(kFullName))};
  // Longer than one redaction window, with the home path across the window's end and a line
  // with no break that is longer than a window.
  std::string uapw = home + "/Library\n" + account + "\n";
  while (uapw.size() < (std::size_t{4} << 20) - 5) uapw += "frame ok\n";
  // The run of x has no line break for 5 MiB, so no 4 MiB window can end at a line end inside it.
  // The space before the last account name makes it a word of its own, as x directly before it
  // would make it part of a longer one.
  uapw +=
      home + "/Music " + account + "\n" + std::string(std::size_t{5} << 20, 'x') + " " + account;
  data.files.rawUAPWLogs = {RawLogs::rawLog("UAPW.txt", uapw)};
  data.commands.system.plugin.auInstalled = true;
  data.commands.system.plugin.auPath =
      home + "/Library/Audio/Plug-Ins/Components/Quorvel.component";
  data.files.crashAnalyses = {{.reportName = "LUNA-" + account + ".ips",
                               .topFrames = {"0  Quorvel  " + home + "/x"},
                               .verdict = CrashVerdict::quorvelOnCrashingThread}};
  data.commands.system.audio.output = {account + "'s AirPods", "48000"};
  data.commands.system.audio.input = {"Zoe's MacBook Pro Microphone", "48000"};
  data.collectionNotes = {{.subject = home + "/Library/Logs/Universal Audio/x.txt",
                           .outcome = NoteOutcome::unreadable,
                           .detail = "Permission denied"}};
  return data;
}

// Counts overlapping matches too, because the search resumes one byte after the last hit: "aa"
// occurs twice in "aaa". For the checks that expect zero this makes no difference.
std::size_t hits(const std::string& bytes, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = bytes.find(needle); at != std::string::npos;
       at = bytes.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

class RedactionTest : public ::testing::Test {
 protected:
  // Every entry decompressed, names included, plus the archive's own bytes.
  std::string everyByte(const std::string& archive) const {
    // Compression hides text from a plain search, so the unpacked contents are added to the
    // archive's own bytes. Those bytes in turn cover what the reader does not return as a name or
    // content.
    std::string bytes = readFile(archive);
    for (const ArchiveEntry& entry : readWithLibzip(archive)) bytes += entry.name + entry.content;
    return bytes;
  }

  // Both runs get the same record, note and identity and differ in the redact flag alone, so a
  // difference in the hits comes from redaction. The note names the account as well, because it
  // reaches the bundle as a separate argument and not through the record.
  BuildOutcome build(bool redact) const {
    const Redaction::Identity identity{home.home(), kAccount, kFullName};
    return BundleBuilder::build(recordNamingTheUser(home.home()),
                                "it crackles for " + std::string(kAccount),
                                {.redact = redact, .identity = identity});
  }

  TempHome home;
};

TEST_F(RedactionTest, NoAccountNameOrHomePathAnywhereInTheArchive) {
  const BuildOutcome plain = build(false);
  ASSERT_TRUE(plain) << plain.error().message();
  const std::string before = everyByte(plain.archivePath);
  // The check can fail: without redaction the names are there.
  ASSERT_GT(hits(before, kAccount), 10u);
  ASSERT_GT(hits(before, home.home()), 3u);
  ASSERT_TRUE(std::filesystem::remove(plain.archivePath));

  const BuildOutcome redacted = build(true);
  ASSERT_TRUE(redacted) << redacted.error().message();
  const std::string after = everyByte(redacted.archivePath);
  EXPECT_EQ(hits(after, kAccount), 0u);
  EXPECT_EQ(hits(after, kFullName), 0u);
  EXPECT_EQ(hits(after, home.home()), 0u);
  // The parts of the name are searched one by one, since "Zoe's AirPods Pro" would pass the check
  // for the full name.
  EXPECT_EQ(hits(after, "Quill"), 0u);
  EXPECT_EQ(hits(after, "Zoe"), 0u);
  EXPECT_EQ(hits(after, jsonEscaped(home.home())), 0u);
  EXPECT_EQ(hits(after, slashesEncoded(home.home())), 0u);
  EXPECT_EQ(unzipTest(redacted.archivePath), 0);

  std::map<std::string, std::string> files;
  for (const ArchiveEntry& entry : readWithLibzip(redacted.archivePath)) {
    // An entry's name must be a valid file name on Windows too, where "<" and ">" are not.
    EXPECT_EQ(entry.name.find_first_of("<>"), std::string::npos) << entry.name;
    // Drops the archive's top folder: "top/raw/a.txt" is filed under "raw/a.txt". A name without a
    // slash is kept whole, because npos + 1 wraps to 0.
    files[entry.name.substr(entry.name.find('/') + 1)] = entry.content;
  }
  EXPECT_EQ(files["plugin-list.txt"], "=== VST3 ===\n  ~/Library/Audio/Plug-Ins/VST3/Quorvel.vst3");
  // In a file name the placeholder is _user_, not <user>. LUNA_zqalice.txt thus becomes
  // LUNA__user_.txt, where the first underscore belongs to the original name.
  EXPECT_EQ(files["raw/LUNA__user_.txt"], "session of <user>");
  EXPECT_EQ(files["au-crashes.txt"],
            "=== LUNA.ips ===\nUser: <user> (<user>)\n~/Music\n\"path\":\"~\\/Library\\/LUNA\"\n"
            "~%2FMusic\n");
  EXPECT_EQ(files["system-audio.txt"], "<user>'s AirPods:\n    <user>\u2019s AirPods Pro:\n");
  EXPECT_NE(files["facts.json"].find("\"<user>'s MacBook Pro Microphone\""), std::string::npos)
      << files["facts.json"];
  EXPECT_NE(files["SUMMARY.md"].find("\n## Collection notes\n"), std::string::npos);
  EXPECT_NE(files["SUMMARY.md"].find("- redaction: applied (home folder as ~, full name as "
                                     "<user>, account name as <user>)\n"),
            std::string::npos)
      << files["SUMMARY.md"];
  EXPECT_NE(files["SUMMARY.md"].find("it crackles for <user>"), std::string::npos);
  EXPECT_NE(files["facts.json"].find("\"redacted\": true"), std::string::npos);
}

// Guards against replacing too much. The home folder has to go before the account name, or
// /Users/sam/x would end as /Users/<user>/x instead of ~/x. A home of "/" would turn each slash
// into ~, and a two-letter name such as jo would break up "major", so these are left alone. A
// match must also end where the path component or word ends: /Users/joe is not /Users/jo, and
// Brunone is not Bruno.
TEST(Redaction, RulesLeaveWhatWouldGarbleTheEvidence) {
  const struct {
    const char* label;
    Redaction::Identity identity;
    const char* text;
    const char* expected;
  } cases[] = {
      {"HomeThenName",
       {"/Users/sam", "sam", "Sam Smith"},
       "/Users/sam/x sam Sam Smith samples",
       "~/x <user> <user> samples"},
      {"RootHomeLeftAlone", {"/", "sam", ""}, "/etc /Users/sam", "/etc /Users/<user>"},
      {"RelativeHomeLeftAlone", {"home", "zed", ""}, "home zed", "home <user>"},
      {"ShortNamesLeftAlone", {"/Users/jo", "jo", "Jo"}, "/Users/jo major Jo", "~ major Jo"},
      {"NothingToDo", {"/Users/sam", "sam", ""}, "no match here", "no match here"},
      {"AnotherHomeThatStartsAlike",
       {"/Users/jo", "", ""},
       "/Users/joe/x /Users/jo",
       "/Users/joe/x ~"},
      {"NameInsideALongerWord",
       {"/Users/x", "", "Bruno Rossi"},
       "Brunone Rossini",
       "Brunone Rossini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Redaction::Rules(c.identity).apply(c.text), c.expected);
  }
}

// The spellings under which macOS and its logs write the user's home folder and names.
TEST(Redaction, EverySpellingOfTheUserIsReplaced) {
  const Redaction::Identity jo{"/Users/jo", "jo", ""};
  // A URL writes the space in this home as %20, and that form is replaced too. Case still counts:
  // Jo%20smith, with a small s, is another folder and stays.
  const Redaction::Identity joSmith{"/Users/Jo Smith", "josmith", "Jo Smith"};
  // "José Núñez" composed, as the password database holds it.
  const Redaction::Identity jose{"/Users/jos\u00e9", "jose", "Jos\u00e9 N\u00fa\u00f1ez"};
  const Redaction::Identity bruno{"/Users/bruno", "bruno", "Bruno Rossi"};
  const struct {
    const char* label;
    // A reference can hold the identities written in braces within the table, because brace
    // initialization of an aggregate extends the life of such temporaries to that of the array.
    const Redaction::Identity& identity;
    const char* text;
    const char* expected;
  } cases[] = {
      {"JsonEscapedSlashes", jo, R"("path":"\/Users\/jo\/Library\/Audio\/x.component")",
       R"("path":"~\/Library\/Audio\/x.component")"},
      {"PercentEncodedUrl", joSmith,
       "file:///Users/Jo%20Smith/Music/a.wav file:///Users/Jo%20smith/b",
       "file://~/Music/a.wav file:///Users/Jo%20smith/b"},
      {"PercentEncodedSlashes", jo, "p=%2FUsers%2Fjo%2FMusic q=%2fUsers%2fjo", "p=~%2FMusic q=~"},
      {"DecomposedFullName", jose, "Owner: Jose\u0301 Nu\u0301n\u0303ez.", "Owner: <user>."},
      {"DecomposedHomeFolder", jose, "/Users/jose\u0301/Music", "~/Music"},
      {"DecomposedFirstName", jose, "Jose\u0301\u2019s iPhone", "<user>\u2019s iPhone"},
      {"PartsOfTheFullName", bruno, "Bruno\u2019s AirPods Pro, Bruno's MacBook Pro, Rossi family",
       "<user>\u2019s AirPods Pro, <user>'s MacBook Pro, <user> family"},
      {"AccountAsAWordOrPathComponent",
       {"/Users/x", "audio", ""},
       "user audio; /Volumes/Data/audio/x audio's Mac (audio)",
       "user <user>; /Volumes/Data/<user>/x <user>'s Mac (<user>)"},
      {"AccountInsideIdentifiers",
       {"/Users/x", "audio", ""},
       "com.apple.audio.IOThread.client audio_unit coreaudiod core-audio audioEngine x.audio",
       "com.apple.audio.IOThread.client audio_unit coreaudiod core-audio audioEngine x.audio"},
      {"AccountEndingASentence",
       {"/Users/x", "audio", ""},
       "signed in as audio.",
       "signed in as <user>."},
      {"DistinctiveAccountInAFileName",
       {"/Users/x", "zqalice", ""},
       "LUNA_2024-05-01_zqalice.txt",
       "LUNA_2024-05-01_<user>.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Redaction::Rules(c.identity).apply(c.text), c.expected);
  }
}

// A line longer than the redactor's 4 MiB window, with the full name where a window ends: every
// occurrence goes, whichever window it starts in.
TEST(Redaction, ANameAcrossTheWindowsOfALongLineIsReplaced) {
  constexpr std::size_t kWindow = std::size_t{4} << 20;
  // The spaces set the name off from the x filler as separate words. With them it is 17 bytes
  // long, and the starts below lie at least 18 apart, so no copy overwrites another.
  const std::string name = std::string(" ") + kFullName + " ";
  std::string line(2 * kWindow + 4096, 'x');
  // Each number is where the Z of a copy goes. At kWindow - 2 the first window ends after "Zo" and
  // the rest lies in the next, while kWindow - 20 ends six bytes before the boundary and kWindow +
  // 16 starts beyond it. The second boundary is tried in the same way.
  const std::size_t starts[] = {kWindow - 60, kWindow - 40,     kWindow - 20,   kWindow - 2,
                                kWindow + 16, 2 * kWindow - 20, 2 * kWindow - 2};
  for (const std::size_t at : starts) line.replace(at - 1, name.size(), name);
  CollectedData data;
  data.files.rawUAPWLogs = {RawLogs::rawLog("UAPW.txt", line)};
  const Redaction::Rules rules(Redaction::Identity{"/Users/zq", kAccount, kFullName});
  const std::string redacted =
      RawLogs::contentOf(Redaction::redact(data, rules).files.rawUAPWLogs[0]);
  // Equality matters: a name cut in two and replaced piece by piece would give more placeholders
  // than copies, and a missed one fewer. The filler is all x, so any fragment found below can only
  // be left over from a name.
  EXPECT_EQ(hits(redacted, "<user>"), std::size(starts));
  EXPECT_EQ(hits(redacted, "Zoe"), 0u);
  EXPECT_EQ(hits(redacted, "Qu"), 0u);
  EXPECT_EQ(hits(redacted, "Alice"), 0u);
}

TEST(Redaction, TheCurrentIdentityComesFromThePasswordDatabase) {
  const TempHome home;
  const Redaction::Identity identity = Redaction::currentIdentity();
  // The home folder follows the temporary home set up above, while the account name is compared
  // with the password database entry of the current user id.
  EXPECT_EQ(identity.homeFolder, home.home());
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(identity.accountName, entry->pw_name);
}

}  // namespace
