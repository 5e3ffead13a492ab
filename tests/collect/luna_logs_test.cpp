#include "collect/luna_logs.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_logs.h"
#include "tests/support/temp_home.h"

using DiagnosticsCollector::collectLunaLogs;

namespace {

constexpr char kFolder[] = "Library/Logs/Universal Audio";
constexpr char kNoErrors[] = "(no errors found in LUNA logs)";

// A marker line of exactly `bytes` ASCII bytes.
std::string markerLine(std::size_t bytes, const std::string& marker = "@ERROR") {
  std::string line = "[Engine] " + marker + " ";
  line.resize(bytes, 'x');
  return line;
}

std::vector<std::string> namesOf(const std::vector<RawLog>& logs) {
  std::vector<std::string> names;
  for (const RawLog& log : logs) names.push_back(log.name);
  return names;
}

class LunaLogsTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, std::string_view content) const {
    return home.write(std::string(kFolder) + "/" + name, content);
  }
  std::string path(const std::string& name) const {
    return home.home() + "/" + kFolder + "/" + name;
  }
  static CollectedData collect() {
    CollectedData data;
    collectLunaLogs(data);
    return data;
  }

  TempHome home;
};

TEST_F(LunaLogsTest, MissingFolderLeavesTheRecordAsItWas) {
  CollectedData data;
  data.files.lunaErrors = "earlier";
  data.files.rawUAPWLogs.push_back(RawLogs::rawLog("UAPW_0.txt", "kept"));
  const CollectedData before = data;
  home.makeFolder("Library/Logs");
  collectLunaLogs(data);
  EXPECT_EQ(data, before);
}

TEST_F(LunaLogsTest, EmptyOrUnlistableFolderGivesTheFallbackAndNoLogs) {
  home.makeFolder(kFolder);
  EXPECT_EQ(collect().files.lunaErrors, kNoErrors);

  std::filesystem::remove(home.home() + "/" + kFolder);
  home.write(kFolder, "a file where the folder should be");
  const CollectedData data = collect();
  EXPECT_EQ(data.files.lunaErrors, kNoErrors);
  EXPECT_TRUE(data.files.rawLunaLogs.empty());
  EXPECT_TRUE(data.files.rawUAPWLogs.empty());
}

struct SelectionCase {
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> luna;  // expected rawLunaLogs names, in order
  std::vector<std::string> uapw;  // expected rawUAPWLogs names, in order
};

std::vector<std::string> numbered(const std::string& prefix, int first, int last) {
  std::vector<std::string> names;
  for (int i = first; i <= last; ++i)
    names.push_back(prefix + (i < 10 ? "0" : "") + std::to_string(i) + ".txt");
  return names;
}

const SelectionCase kSelectionCases[] = {
    {"seven_luna_logs_keep_the_last_five",
     numbered("LUNA_2026-12-", 10, 16),
     numbered("LUNA_2026-12-", 12, 16),
     {}},
    {"ten_sorts_before_nine_as_text",
     {"LUNA_9.txt", "LUNA_10.txt"},
     {"LUNA_10.txt", "LUNA_9.txt"},
     {}},
    {"digits_upper_case_underscore_lower_case",
     {"LUNA_a.txt", "LUNA__.txt", "LUNA_A.txt", "LUNA_0.txt"},
     {"LUNA_0.txt", "LUNA_A.txt", "LUNA__.txt", "LUNA_a.txt"},
     {}},
    // e + combining acute composes to U+00E9, which sorts after f and before U+00EA.
    {"names_compare_after_nfc",
     {"LUNA_\xC3\xAA.txt", "LUNA_e\xCC\x81x.txt", "LUNA_f.txt"},
     {"LUNA_f.txt", "LUNA_e\xCC\x81x.txt", "LUNA_\xC3\xAA.txt"},
     {}},
    {"names_that_are_not_selected",
     {"luna_a.txt", "LUNA_a.log", "LUNA_a.txt.bak", "LUNA_a.TXT", "xLUNA_a.txt", "LUNA.txt",
      "uapw_a.txt", "LUNA_b.txt", "UAPW_b.txt"},
     {"LUNA_b.txt"},
     {"UAPW_b.txt"}},
    {"twelve_uapw_logs_keep_the_last_ten", numbered("UAPW_", 1, 12), {}, numbered("UAPW_", 3, 12)},
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
  *os << c.name;
}

class LunaSelectionCase : public LunaLogsTest,
                          public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(LunaSelectionCase, ReadsTheLastLogsOfEachFamilyInNameOrder) {
  for (const std::string& name : GetParam().files) write(name, "contents of " + name + "\n");
  CollectedData data;
  data.files.rawLunaLogs.push_back(RawLogs::rawLog("earlier", ""));  // the lists are appended to
  collectLunaLogs(data);

  std::vector<std::string> expectedLuna = GetParam().luna;
  expectedLuna.insert(expectedLuna.begin(), "earlier");
  EXPECT_EQ(namesOf(data.files.rawLunaLogs), expectedLuna);
  EXPECT_EQ(namesOf(data.files.rawUAPWLogs), GetParam().uapw);
  for (const auto* logs : {&data.files.rawLunaLogs, &data.files.rawUAPWLogs}) {
    for (const RawLog& log : *logs) {
      if (log.name != "earlier") {
        EXPECT_EQ(RawLogs::contentOf(log), "contents of " + log.name + "\n");
      }
    }
  }
  EXPECT_EQ(data.files.lunaErrors, kNoErrors);
}

INSTANTIATE_TEST_SUITE_P(Names, LunaSelectionCase, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct LineCase {
  const char* name;
  std::string line;
  bool kept;
};

const std::string kCombiningAcute = "e\xCC\x81";  // one character
const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // one character

const LineCase kLineCases[] = {
    {"error_31", markerLine(31), true},
    {"error_30", markerLine(30), false},
    {"lower_warn", markerLine(40, "@warn"), true},
    {"upper_warn", markerLine(40, "@WARN"), true},
    {"warning_holds_warn", markerLine(40, "@WARNING"), true},
    {"capitalised_warn", markerLine(40, "@Warn"), false},
    {"lower_error", markerLine(40, "@error"), false},
    {"capitalised_error", markerLine(40, "@Error"), false},
    {"error_without_at", markerLine(40, "ERROR"), false},
    {"marker_at_line_start", "@ERROR " + std::string(30, 'y'), true},
    {"blanks_kept_but_not_counted_31", " \t " + markerLine(31) + "\t ", true},
    {"blanks_kept_but_not_counted_30", " \t " + markerLine(30) + "\t ", false},
    {"unicode_spaces_trimmed_for_the_test", "\xE3\x80\x80" + markerLine(30) + "\xC2\xA0", false},
    {"combining_accent_30", markerLine(29) + kCombiningAcute, false},
    {"combining_accent_31", markerLine(30) + kCombiningAcute, true},
    {"emoji_sequence_30", markerLine(29) + kFamily, false},
    {"emoji_sequence_31", markerLine(30) + kFamily, true},
    {"flag_30", markerLine(29) + kFlag, false},
    // Lines end at "\n" only: the CR of a CRLF line is a character of the line and is kept.
    {"crlf_line_31", markerLine(30) + "\r", true},
    {"crlf_line_30", markerLine(29) + "\r", false},
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class LunaLineCase : public LunaLogsTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LunaLineCase, KeepsMarkerLinesLongerThanThirtyCharactersUntrimmed) {
  write("LUNA_1.txt", "[Engine] @info started, nothing to see here\n" + GetParam().line + "\nlast");
  const std::string expected =
      GetParam().kept ? "=== LUNA_1.txt ===\n" + GetParam().line : kNoErrors;
  EXPECT_EQ(collect().files.lunaErrors, expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, LunaLineCase, ::testing::ValuesIn(kLineCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(LunaLogsTest, GroupsFindingsPerFileUnderHeaders) {
  const std::string a1 = "2026-12-16 10:00:01 [Engine] @ERROR overload on core 2";
  const std::string a2 = "  2026-12-16 10:00:02 [Plugin] @warn @WARN render slow (twice marked)";
  const std::string c1 = "2026-12-16 11:00:00 [Device] @WARN sample rate mismatch";
  write("LUNA_a.txt", "start\n" + a1 + "\nquiet line that is long enough\n" + a2 + "\n");
  write("LUNA_b.txt", "no findings here, only @info lines of some length\n");
  write("LUNA_c.txt", c1);  // the last line needs no line feed
  write("UAPW_a.txt", "2026-12-16 10:00:01 [Engine] @ERROR never scanned in UAPW logs\n");

  const CollectedData data = collect();
  EXPECT_EQ(data.files.lunaErrors,
            "=== LUNA_a.txt ===\n" + a1 + "\n" + a2 + "\n=== LUNA_c.txt ===\n" + c1);
  EXPECT_EQ(namesOf(data.files.rawLunaLogs),
            (std::vector<std::string>{"LUNA_a.txt", "LUNA_b.txt", "LUNA_c.txt"}));
  EXPECT_EQ(data.files.rawUAPWLogs.size(), 1u);
}

TEST_F(LunaLogsTest, KeepsTheFirstTwoHundredMatchesOfAFile) {
  std::string content;
  std::string expected = "=== LUNA_1.txt ===";
  for (int i = 1; i <= 250; ++i) {
    const std::string line = markerLine(40) + " #" + std::to_string(i);
    content += line + "\nfiller between the findings\n";
    if (i <= 200) expected += "\n" + line;
  }
  write("LUNA_1.txt", content);
  EXPECT_EQ(collect().files.lunaErrors, expected);
}

TEST_F(LunaLogsTest, InvalidUtf8LogIsStoredEmptyAndAddsNothing) {
  write("LUNA_1.txt", markerLine(40) + "\n\xC3\x28 broken\n");
  const CollectedData data = collect();
  ASSERT_EQ(data.files.rawLunaLogs.size(), 1u);
  EXPECT_EQ(data.files.rawLunaLogs[0], RawLogs::rawLog("LUNA_1.txt", ""));
  EXPECT_EQ(data.files.lunaErrors, kNoErrors);
}

// Large logs are read and validated in steps of 256 KiB: a character cut by a step boundary is
// still whole, and a fault far from the start still fails the whole log.
TEST_F(LunaLogsTest, ValidationHoldsAcrossReadSteps) {
  constexpr std::size_t kStep = 256 * 1024;
  const std::string emoji = "\xF0\x9F\x8E\xB9";
  for (std::size_t offset = kStep - 4; offset <= kStep + 1; ++offset) {
    SCOPED_TRACE(offset);
    std::string valid(3 * kStep, 'x');
    valid.replace(offset, emoji.size(), emoji);
    write("LUNA_1.txt", valid);
    EXPECT_EQ(RawLogs::contentOf(collect().files.rawLunaLogs.at(0)), valid);

    std::string truncated = valid.substr(0, offset + 3);  // ends inside the emoji
    write("LUNA_1.txt", truncated);
    EXPECT_EQ(RawLogs::contentOf(collect().files.rawLunaLogs.at(0)), "");

    std::string stray = valid;
    stray[offset + 4] = '\x80';  // a continuation byte after a whole character
    write("LUNA_1.txt", stray);
    EXPECT_EQ(RawLogs::contentOf(collect().files.rawLunaLogs.at(0)), "");
  }
  std::string lateFault(5 * kStep, 'x');
  lateFault[lateFault.size() - 1] = '\xC3';
  write("LUNA_1.txt", lateFault);
  EXPECT_EQ(RawLogs::contentOf(collect().files.rawLunaLogs.at(0)), "");
}

TEST_F(LunaLogsTest, UnreadableAndNonRegularLogsAreStoredEmpty) {
  home.makeFolder(std::string(kFolder) + "/LUNA_dir.txt");
  ASSERT_EQ(::mkfifo(path("LUNA_fifo.txt").c_str(), 0644), 0);  // must not block the scan
  std::filesystem::create_symlink(path("gone"), path("LUNA_gone.txt"));
  std::filesystem::create_symlink("/dev/zero", path("UAPW_zero.txt"));
  write("LUNA_locked.txt", markerLine(40));
  ::chmod(path("LUNA_locked.txt").c_str(), 0);
  const bool lockedIsReadable = ::geteuid() == 0;  // root reads it regardless

  const CollectedData data = collect();
  EXPECT_EQ(data.files.rawLunaLogs,
            (std::vector<RawLog>{
                RawLogs::rawLog("LUNA_dir.txt", ""), RawLogs::rawLog("LUNA_fifo.txt", ""),
                RawLogs::rawLog("LUNA_gone.txt", ""),
                RawLogs::rawLog("LUNA_locked.txt", lockedIsReadable ? markerLine(40) : "")}));
  EXPECT_EQ(data.files.rawUAPWLogs, (std::vector<RawLog>{RawLogs::rawLog("UAPW_zero.txt", "")}));
  EXPECT_EQ(data.files.lunaErrors,
            lockedIsReadable ? "=== LUNA_locked.txt ===\n" + markerLine(40) : kNoErrors);
}

// The note comes from the read that was made: a log is never opened again to find out why it
// came back empty (once by its shown name, which for "LUNA_\x1b.txt" names no file).
TEST_F(LunaLogsTest, EachLogLeftEmptyIsNotedWithWhatItsOneReadFound) {
  write("LUNA_bad.txt", markerLine(40) + "\n\xC3\x28 broken\n");
  write("LUNA_\x1b.txt", "\xFF");
  write("LUNA_empty.txt", "");
  write("LUNA_kept.txt", "fine\n");
  ASSERT_EQ(::mkfifo(path("LUNA_fifo.txt").c_str(), 0644), 0);
  std::filesystem::create_symlink(path("gone"), path("UAPW_link.txt"));

  const CollectedData data = collect();
  std::map<std::string, std::pair<NoteOutcome, std::string>> notes;
  for (const CollectionNote& note : data.collectionNotes) {
    EXPECT_TRUE(notes.emplace(note.subject, std::pair(note.outcome, note.detail)).second);
  }
  const auto message = [](std::errc error) { return std::make_error_code(error).message(); };
  const std::string folder = home.home() + "/" + kFolder + "/";
  EXPECT_EQ(notes,
            (std::map<std::string, std::pair<NoteOutcome, std::string>>{
                {folder + "LUNA_bad.txt", {NoteOutcome::notUtf8, "left empty in the bundle"}},
                {folder + "LUNA_\\x1b.txt", {NoteOutcome::notUtf8, "left empty in the bundle"}},
                {folder + "LUNA_fifo.txt",
                 {NoteOutcome::unreadable, message(std::errc::invalid_argument)}},
                {folder + "UAPW_link.txt",
                 {NoteOutcome::unreadable, message(std::errc::too_many_symbolic_link_levels)}},
            }));
}

TEST_F(LunaLogsTest, HundredMegabyteSingleLineIsKeptWhole) {
  std::string line(100u << 20, 'x');
  line.replace(line.size() / 2, 12, " @ERROR \xC3\xA9t\xC3\xA9 ");  // non-ASCII: the counted path
  write("LUNA_1.txt", line);
  const CollectedData data = collect();
  ASSERT_EQ(data.files.rawLunaLogs.size(), 1u);
  EXPECT_TRUE(RawLogs::contentOf(data.files.rawLunaLogs[0]) == line);
  EXPECT_TRUE(data.files.lunaErrors == "=== LUNA_1.txt ===\n" + line);
}

TEST_F(LunaLogsTest, ALinkAmongTheLogsIsNeverFollowedButTheFolderMayBeOne) {
  const std::string secret = "-----BEGIN PRIVATE KEY----- @ERROR this must never leave the machine";
  home.write(".ssh/id_rsa", secret);
  write("LUNA_2026-12-15.txt", markerLine(40) + "\n");
  std::filesystem::create_symlink("../../../.ssh/id_rsa", path("LUNA_zzzz.txt"));
  CollectedData data = collect();
  ASSERT_EQ(data.files.rawLunaLogs.size(), 2u);
  EXPECT_EQ(data.files.rawLunaLogs[1], RawLogs::rawLog("LUNA_zzzz.txt", ""));
  EXPECT_EQ(data.files.lunaErrors, "=== LUNA_2026-12-15.txt ===\n" + markerLine(40));

  // Logs kept on another disk: the folder itself is a link, and its files are read.
  const std::string elsewhere = home.makeFolder("Volumes/Logs");
  std::filesystem::rename(home.home() + "/" + kFolder, elsewhere + "/Universal Audio");
  std::filesystem::create_directory_symlink(elsewhere + "/Universal Audio",
                                            home.home() + "/" + kFolder);
  data = collect();
  ASSERT_EQ(data.files.rawLunaLogs.size(), 2u);
  EXPECT_EQ(RawLogs::contentOf(data.files.rawLunaLogs[0]), markerLine(40) + "\n");
  EXPECT_EQ(RawLogs::contentOf(data.files.rawLunaLogs[1]), "");
}

TEST_F(LunaLogsTest, ALogGrowingWhileReadIsReadUpToItsSizeAtOpen) {
  std::string original;
  for (int i = 0; i < 800'000; ++i) original += markerLine(80) + "\n";  // 64 MB
  const std::string log = write("LUNA_2026-12-16.txt", original);
  // A host appends as soon as the log is opened, up to 64 MB (disk space is not ours to fill).
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, log.c_str(), IN_OPEN), 0);
  std::atomic<bool> done = false;
  std::thread host([&] {
    std::array<char, 4096> event{};
    if (::read(watch, event.data(), event.size()) <= 0) return;
    std::ofstream out(log, std::ios::app | std::ios::binary);
    const std::string more = std::string(1 << 20, 'y') + "\n";
    for (int i = 0; i < 64 && !done; ++i) out << more << std::flush;
  });
  const CollectedData data = collect();
  done = true;
  host.join();
  ::close(watch);
  ASSERT_EQ(data.files.rawLunaLogs.size(), 1u);
  EXPECT_EQ(RawLogs::contentOf(data.files.rawLunaLogs[0]).size(), original.size());
  EXPECT_EQ(RawLogs::contentOf(data.files.rawLunaLogs[0]), original);
}

TEST_F(LunaLogsTest, NamesAreShownPrintableAndAlikeInErrorsAndRawLogs) {
  const std::string line = markerLine(40);
  write("LUNA_x\n## INJECTED.txt", line + "\n");
  write("LUNA_y\xFF.txt", line + "\n");
  write("UAPW_\x1B[2J.txt", "uapw\n");
  const CollectedData data = collect();
  EXPECT_EQ(data.files.lunaErrors, "=== LUNA_x\\n## INJECTED.txt ===\n" + line +
                                       "\n=== LUNA_y\xEF\xBF\xBD.txt ===\n" + line);
  EXPECT_EQ(namesOf(data.files.rawLunaLogs),
            (std::vector<std::string>{"LUNA_x\\n## INJECTED.txt", "LUNA_y\xEF\xBF\xBD.txt"}));
  EXPECT_EQ(RawLogs::contentOf(data.files.rawLunaLogs[1]), line + "\n");
  EXPECT_EQ(data.files.rawUAPWLogs,
            (std::vector<RawLog>{RawLogs::rawLog("UAPW_\\x1b[2J.txt", "uapw\n")}));
}

}  // namespace
