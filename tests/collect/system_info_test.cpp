/*
 * Tests collectSystemInfo against a fake machine: commands replaced by fakes that print chosen
 * text, and a temporary home holding log folders and plug-in bundles. A test sets up fakes and
 * files first, then calls the collector, which looks at them afresh on each call, and checks the
 * returned facts. Tables of cases drive the tests for processor name, memory size and bundle
 * version. For the processor name, empty and absent output are kept apart, since only absent
 * output leads to a fallback.
 */
#include "collect/system_info.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/collect/binary_plist.h"
#include "tests/support/fake_commands.h"
#include "tests/support/temp_home.h"

using DiagnosticsCollector::collectSystemInfo;

namespace {

constexpr char kAbsent[] = "\xFF";  // not UTF-8: the runner yields nothing
constexpr char kAuBundle[] = "Library/Audio/Plug-Ins/Components/Quorvel.component";
constexpr char kVst3Bundle[] = "Library/Audio/Plug-Ins/VST3/Quorvel.vst3";

// A fake sysctl that prints one text per key; a key left out makes it print nothing. It marks
// which keys it was asked for, to tell whether the model command ran.
void fakeSysctl(const FakeCommands& commands, const std::optional<std::string>& brand,
                const std::optional<std::string>& model, const std::string& memsize) {
  // Builds one arm of the shell case, which first creates the key's marker file and then prints
  // the text. printf '%s' adds no newline and leaves percent signs alone; a single quote in the
  // text would end the shell quoting.
  auto branch = [&](const char* key, const std::optional<std::string>& text) {
    if (!text) return std::string();
    return std::string(key) + ") : > '" + commands.ranMarker(key) + "'; printf '%s' '" + *text +
           "' ;;\n";
  };
  // The key is looked for in the second argument; an unknown key matches no arm and prints
  // nothing.
  commands.add("sysctl", "case \"$2\" in\n" + branch("machdep.cpu.brand_string", brand) +
                             branch("hw.model", model) + branch("hw.memsize", memsize) + "esac");
}

bool ran(const FakeCommands& commands, const std::string& key) {
  return std::filesystem::exists(commands.ranMarker(key));
}

// Every test and every table case gets its own home and fakes, so each sets up what it needs
// itself.
class SystemInfoTest : public ::testing::Test {
 protected:
  TempHome home;
  FakeCommands commands;
};

TEST_F(SystemInfoTest, ReadsTheFakeMachine) {
  commands.prints("sw_vers", "14.6.1\n");
  // 34359738368 / 1073741824 = 32. The newlines printed by the fakes must be gone from the facts,
  // and a usable brand string means that the model is not asked for.
  fakeSysctl(commands, "Apple M2 Pro\n", "Mac14,12", "34359738368\n");
  const SystemFacts info = collectSystemInfo();
  EXPECT_EQ(info.mac.macOSVersion, "14.6.1");
  EXPECT_EQ(info.mac.cpuModel, "Apple M2 Pro");
  EXPECT_EQ(info.mac.ramGB, "32 GB");
  EXPECT_FALSE(ran(commands, "hw.model"));
}

TEST_F(SystemInfoTest, MissingCommandsGiveEmptyTextsAndNoCommandAtAllGivesUnknown) {
  // Not installed: the shell complains on standard error and the runner yields empty text.
  SystemFacts info = collectSystemInfo();
  EXPECT_EQ(info.mac.macOSVersion, "");
  EXPECT_EQ(info.mac.cpuModel, "");
  // Memory has no "unknown" text: a size that cannot be read is shown as 0 GB.
  EXPECT_EQ(info.mac.ramGB, "0 GB");

  // A command that prints nothing yields the empty text too.
  commands.prints("sw_vers", "");
  EXPECT_EQ(collectSystemInfo().mac.macOSVersion, "");

  // Output that is not UTF-8 makes the runner yield nothing: the fixed texts step in.
  commands.prints("sw_vers", kAbsent);
  commands.prints("sysctl", kAbsent);
  info = collectSystemInfo();
  EXPECT_EQ(info.mac.macOSVersion, "unknown");
  EXPECT_EQ(info.mac.cpuModel, "unknown");
  EXPECT_EQ(info.mac.ramGB, "0 GB");
}

struct CpuCase {
  // Also becomes part of the test's name, for which GoogleTest takes only letters, digits and
  // underscores, each name once.
  const char* name;
  std::optional<std::string> brand;  // nothing: the fake prints bytes that are not UTF-8
  std::optional<std::string> model;
  std::string expected;
  bool modelRuns;
};

// An empty or blank brand string is still an answer and is kept as empty text. Only an absent one
// makes the collector ask for the model, and only when both are absent is the result "unknown".
const CpuCase kCpuCases[] = {
    {"brand_string_wins", "Apple M1", "MacBookAir10,1", "Apple M1", false},
    {"empty_brand_string_is_kept", "", "MacBookAir10,1", "", false},
    {"blank_brand_string_is_kept_empty", " \n", "MacBookAir10,1", "", false},
    {"absent_brand_string_falls_back_to_model", std::nullopt, "MacBookAir10,1", "MacBookAir10,1",
     true},
    {"absent_model_after_absent_brand", std::nullopt, std::nullopt, "unknown", true},
    {"empty_model_after_absent_brand", std::nullopt, "", "", true},
};

// GoogleTest finds this by the argument's type and prints the case name; without it a failure
// would show the struct's raw bytes.
void PrintTo(const CpuCase& c, std::ostream* os) {
  *os << c.name;
}

// SystemInfoTest already derives from Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CpuModelCase : public SystemInfoTest, public ::testing::WithParamInterface<CpuCase> {};

TEST_P(CpuModelCase, FallsBackOnlyWhenAbsent) {
  const CpuCase& c = GetParam();
  fakeSysctl(commands, c.brand.value_or(kAbsent), c.model.value_or(kAbsent), "0");
  EXPECT_EQ(collectSystemInfo().mac.cpuModel, c.expected);
  EXPECT_TRUE(ran(commands, "machdep.cpu.brand_string"));
  // The marker tells a model that was asked for in vain from one not asked for, which the
  // resulting text alone may not show.
  EXPECT_EQ(ran(commands, "hw.model"), c.modelRuns);
}

INSTANTIATE_TEST_SUITE_P(Sysctl, CpuModelCase, ::testing::ValuesIn(kCpuCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct MemoryCase {
  const char* name;
  std::string memsize;
  const char* expected;
};

// The number is divided by 2^30 and cut toward zero: 18000000000 / 1073741824 = 16.76 gives 16,
// and -2147483647 gives -1. Blanks around the number and a single sign are accepted; other stray
// characters, or a value outside the int64 range, give 0 GB. The hexadecimal case equals 16 GiB,
// so 0 GB shows that it was not read as hexadecimal.
const MemoryCase kMemoryCases[] = {
    {"sixteen_gib", "17179869184", "16 GB"},
    {"twenty_four_gib", "25769803776", "24 GB"},
    {"one_byte_short_of_a_gib", "1073741823", "0 GB"},
    {"between_sixteen_and_seventeen_gib", "18000000000", "16 GB"},
    {"trailing_newline_and_blanks", "  17179869184 \n", "16 GB"},
    {"fraction", "12.5", "0 GB"},
    {"empty", "", "0 GB"},
    {"not_utf8", kAbsent, "0 GB"},
    {"plus_sign", "+1073741824", "1 GB"},
    {"minus_sign", "-1073741824", "-1 GB"},
    {"negative_truncates_toward_zero", "-2147483647", "-1 GB"},
    {"small_negative_is_zero", "-1073741823", "0 GB"},
    {"largest_int64", "9223372036854775807", "8589934591 GB"},
    {"smallest_int64", "-9223372036854775808", "-8589934592 GB"},
    {"beyond_int64", "9223372036854775808", "0 GB"},
    {"far_beyond_int64", "123456789012345678901234567890", "0 GB"},
    {"two_signs", "+-1073741824", "0 GB"},
    {"sign_alone", "-", "0 GB"},
    {"inner_blank", "17179 869184", "0 GB"},
    {"unit_suffix", "17179869184 bytes", "0 GB"},
    {"hexadecimal", "0x400000000", "0 GB"},
    {"leading_zeros", "0017179869184", "16 GB"},
    {"non_ascii_digits", "\xD9\xA1\xD9\xA2", "0 GB"},
};

void PrintTo(const MemoryCase& c, std::ostream* os) {
  *os << c.name;
}

class MemorySizeCase : public SystemInfoTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(MemorySizeCase, ParsesStrictlyAndTruncates) {
  fakeSysctl(commands, "cpu", "model", GetParam().memsize);
  EXPECT_EQ(collectSystemInfo().mac.ramGB, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sysctl, MemorySizeCase, ::testing::ValuesIn(kMemoryCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(SystemInfoTest, DetectsDawsByTheirLogFoldersInTableOrder) {
  EXPECT_TRUE(collectSystemInfo().daws.detected.empty());

  // Reaper's folder is made first but LUNA leads the result, so the order is not that of creation.
  home.makeFolder("Library/Logs/Reaper");
  home.makeFolder("Library/Logs/Universal Audio");
  EXPECT_EQ(collectSystemInfo().daws.detected, (std::vector<std::string>{"LUNA", "Reaper"}));

  home.makeFolder("Library/Logs/Ableton");
  home.write("Library/Logs/Logic", "a plain file counts as present");
  home.makeFolder("Library/Logs/Avid");
  // Bitwig's folder must add nothing: the list expected below does not name it.
  home.makeFolder("Library/Logs/Bitwig");
  EXPECT_EQ(collectSystemInfo().daws.detected,
            (std::vector<std::string>{"LUNA", "Logic Pro", "Pro Tools", "Ableton Live", "Reaper"}));
}

std::string xmlPlist(const std::string& dictBody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dictBody +
         "</dict></plist>\n";
}

// Takes the whole element with its tags, so that a case can put a number where a text is expected.
std::string xmlInfoPlist(const std::string& versionElement) {
  return xmlPlist(
      "<key>CFBundleIdentifier</key><string>com.quorvel.au</string>"
      "<key>CFBundleShortVersionString</key>" +
      versionElement);
}

std::string binaryInfoPlist(plist_t version) {
  return binaryPlist({{"CFBundleIdentifier", plist_new_string("com.quorvel.au")},
                      {"CFBundleShortVersionString", version}});
}

struct VersionCase {
  const char* name;
  std::optional<std::string> infoPlist;  // nothing: no Contents/Info.plist at all
  const char* expected;
};

// Built before main runs, the binary lists included. A text is kept to the letter, outer blanks
// too; whatever is not a text under that key gives an empty version.
const VersionCase kVersionCases[] = {
    {"xml_text", xmlInfoPlist("<string>1.4.0</string>"), "1.4.0"},
    {"binary_text", binaryInfoPlist(plist_new_string("2.0.1 (beta)")), "2.0.1 (beta)"},
    {"text_kept_unchanged", xmlInfoPlist("<string> 1.4 </string>"), " 1.4 "},
    {"xml_number", xmlInfoPlist("<real>1.4</real>"), ""},
    {"binary_number", binaryInfoPlist(plist_new_uint(14)), ""},
    {"key_missing", xmlPlist("<key>CFBundleVersion</key><string>1.4.0</string>"), ""},
    {"root_is_an_array",
     "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>1.4.0</string></array></plist>",
     ""},
    {"not_a_property_list", "CFBundleShortVersionString = 1.4.0", ""},
    {"no_info_plist", std::nullopt, ""},
};

void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.name;
}

class AudioUnitVersionCase : public SystemInfoTest,
                             public ::testing::WithParamInterface<VersionCase> {};

TEST_P(AudioUnitVersionCase, ReadsTheShortVersionStringWhenItIsText) {
  const std::string bundle = home.makeFolder(kAuBundle);
  // The bundle folder exists even without an Info.plist, so every case expects it to be installed
  // and only the version varies.
  if (GetParam().infoPlist)
    home.write(std::string(kAuBundle) + "/Contents/Info.plist", *GetParam().infoPlist);
  const SystemFacts info = collectSystemInfo();
  EXPECT_TRUE(info.plugin.auInstalled);
  EXPECT_EQ(info.plugin.auPath, bundle);
  EXPECT_EQ(info.plugin.auVersion, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(InfoPlist, AudioUnitVersionCase, ::testing::ValuesIn(kVersionCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(SystemInfoTest, PlugInBundlesAreLookedForInTheHomeFolderToo) {
  SystemFacts info = collectSystemInfo();
  EXPECT_FALSE(info.plugin.auInstalled);
  EXPECT_EQ(info.plugin.auPath, "");
  EXPECT_EQ(info.plugin.auVersion, "");
  EXPECT_FALSE(info.plugin.vst3Installed);

  home.makeFolder(kVst3Bundle);
  // Presence is enough to count as installed, whatever the kind; a plain file cannot contain
  // Contents/Info.plist, so the version stays empty.
  const std::string auFile = home.write(kAuBundle, "a plain file is present too");
  info = collectSystemInfo();
  EXPECT_TRUE(info.plugin.vst3Installed);
  EXPECT_TRUE(info.plugin.auInstalled);
  // Plain concatenation: the home folder text, then the path from the root.
  EXPECT_EQ(info.plugin.auPath, home.home() + "/" + kAuBundle);
  EXPECT_EQ(info.plugin.auPath, auFile);
  EXPECT_EQ(info.plugin.auVersion, "");
}

}  // namespace
