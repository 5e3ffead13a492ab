#include "collect/more_facts.h"

#include <gtest/gtest.h>

#include "collect/audio_devices.h"
#include "tests/support/fake_commands.h"
#include "tests/support/temp_home.h"

namespace {

constexpr char kHardware[] =
    "Audio:\n\n    Devices:\n\n"
    "        BlackHole 2ch:\n\n"
    "          Input Channels: 2\n          Manufacturer: Existential Audio Inc.\n"
    "          Output Channels: 2\n          Current SampleRate: 96000\n"
    "          Transport: Virtual\n\n"
    "        MacBook Pro Microphone:\n\n"
    "          Default Input Device: Yes\n          Input Channels: 1\n"
    "          Current SampleRate: 48000\n\n"
    "        Apollo Twin X:\n\n"
    "          Default Output Device: Yes\n          Default System Output Device: Yes\n"
    "          Current SampleRate: 44100\n\n"
    "        Second Marked Output:\n\n"
    "          Default Output Device: Yes\n          Current SampleRate: 192000\n";

TEST(AudioDevices, TheMarkedDevicesWithTheirRates) {
  const struct {
    const char* label;
    std::string report;
    AudioDevice input;
    AudioDevice output;
  } cases[] = {
      {"Report", kHardware, {"MacBook Pro Microphone", "48000"}, {"Apollo Twin X", "44100"}},
      {"NoDevicesHeading",
       "Audio:\n\n        Apollo Twin X:\n          Default Input Device: Yes\n",
       {},
       {}},
      {"NoneMarked",
       "Audio:\n    Devices:\n        A:\n          Current SampleRate: 48000\n",
       {},
       {}},
      {"RateMissing",
       "Audio:\n    Devices:\n        A:\n          Default Input Device: Yes\n",
       {"A", ""},
       {}},
      {"MarkedNo",
       "Audio:\n    Devices:\n        A:\n          Default Input Device: No\n",
       {},
       {}},
      {"Empty", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const AudioDevices::DefaultDevices found = AudioDevices::defaultDevices(c.report);
    EXPECT_EQ(found.input, c.input);
    EXPECT_EQ(found.output, c.output);
  }
}

std::string infoPlist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleShortVersionString</key><string>" +
         version + "</string></dict></plist>\n";
}

TEST(MoreFacts, DetectedDawsGiveTheirApplicationsVersions) {
  const TempHome home;
  const FakeCommands commands;
  commands.prints("sw_vers", "23G93\n");
  commands.prints("sysctl", "MacBookPro18,3\n");
  home.write("Applications/Ableton Live 12 Suite.app/Contents/Info.plist", infoPlist("12.1"));
  home.write("Applications/Ableton Live 11 Lite.app/Contents/Info.plist", infoPlist("11.3.4"));
  home.makeFolder("Applications/REAPER.app");  // detected, but no readable Info.plist
  home.write("Applications/LUNA.app/Contents/Info.plist", infoPlist("1.9.2"));  // not detected
  home.write("Library/Audio/Plug-Ins/VST3/Quorvel.vst3/Contents/Info.plist", infoPlist("1.4.1"));
  SystemFacts facts;
  facts.daws.detected = {"Ableton Live", "Reaper"};
  std::vector<CollectionNote> notes;

  DiagnosticsCollector::collectMoreFacts(facts, kHardware, notes);

  EXPECT_EQ(facts.daws.applications,
            (std::vector<DawVersion>{{"Ableton Live", "Ableton Live 11 Lite.app", "11.3.4"},
                                     {"Ableton Live", "Ableton Live 12 Suite.app", "12.1"},
                                     {"Reaper", "REAPER.app", ""}}));
  EXPECT_EQ(facts.plugin.vst3Version, "1.4.1");
  EXPECT_EQ(facts.mac.macOSBuild, "23G93");
  EXPECT_EQ(facts.mac.macModel, "MacBookPro18,3");
  EXPECT_EQ(facts.audio.output, (AudioDevice{"Apollo Twin X", "44100"}));
  EXPECT_FALSE(facts.toolVersion.empty());
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].subject, "sw_vers -buildVersion");
  EXPECT_EQ(notes[1].subject, "sysctl -n hw.model");
}

TEST(MoreFacts, MissingCommandsAndBundlesLeaveFactsEmpty) {
  const TempHome home;
  const FakeCommands commands;  // no sw_vers or sysctl on this PATH
  std::vector<CollectionNote> notes;
  SystemFacts facts;
  DiagnosticsCollector::collectMoreFacts(facts, "", notes);
  EXPECT_EQ(facts.plugin.vst3Version, "");
  EXPECT_EQ(facts.mac.macOSBuild, "");
  EXPECT_EQ(facts.mac.macModel, "");
  EXPECT_TRUE(facts.daws.applications.empty());
  ASSERT_EQ(notes.size(), 2u);
  for (const CollectionNote& note : notes) EXPECT_EQ(note.outcome, NoteOutcome::notFound);
}

}  // namespace
