#include "server/symbols/crash_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kHeader =
    R"j({"app_name":"Logic Pro X","os_version":"macOS 14.4.1 (23E224)","bug_type":"309"})j";
constexpr const char* kPluginImage =
    R"({"uuid":"aaaaaaaa-2222-3333-4444-555555555555","base":4372561920,"name":"Quorvel",)"
    R"("path":"/Library/Audio/Plug-Ins/Components/Quorvel.component/Contents/MacOS/Quorvel",)"
    R"("CFBundleShortVersionString":"2.3.0"})";

// What symbolication reads of a report, one line per part.
std::string described(const CrashReport::Report& report) {
  std::string text = report.form + "|" + report.host + "|" + report.macOSVersion + "|" +
                     report.exceptionType + "|" + report.problem + "\n";
  for (const CrashReport::Image& image : report.images) {
    text += "image " + image.name + " " + image.uuid + " " + image.version + " " +
            std::to_string(image.base) + (image.quorvel ? " plug-in" : "") + "\n";
  }
  for (const CrashReport::Thread& thread : report.threads) {
    text += "thread " + std::to_string(thread.number) + (thread.crashed ? " crashed" : "") + ":";
    for (const CrashReport::Frame& frame : thread.frames) {
      text += " " + std::to_string(frame.image) + "+" + std::to_string(frame.offset);
    }
    text += "\n";
  }
  return text;
}

// The JSON body is read as a stream of events, not a document: each case is a way in which
// the order of a body's parts, their types or their repetition could make the two differ.
TEST(CrashReportJson, ReadsWhatADocumentOfTheBodyHolds) {
  const struct {
    const char* name;
    std::string body;
    std::string expected;
  } cases[] = {
      {"threads before the images they name, as macOS writes them",
       R"({"procName":"Live","osVersion":{"train":"macOS 15.1","build":"24B83"},)"
       R"("exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV"},"faultingThread":1,)"
       R"("threads":[{"frames":[{"imageIndex":0,"imageOffset":7}]},)"
       R"({"frames":[{"imageIndex":1,"imageOffset":636},{"imageIndex":0,"imageOffset":9}]}],)"
       R"("usedImages":[{"uuid":"11111111-2222-3333-4444-555555555555","base":4096,)"
       R"("name":"Live"},)" +
           std::string(kPluginImage) + "]}",
       "ips|Live|macOS 15.1 (24B83)|EXC_BAD_ACCESS (SIGSEGV)|\n"
       "image Live 11111111-2222-3333-4444-555555555555  4096\n"
       "image Quorvel AAAAAAAA-2222-3333-4444-555555555555 2.3.0 4372561920 plug-in\n"
       "thread 0: 0+7\nthread 1 crashed: 1+636 0+9\n"},
      {"an image that is not an object still holds its place",
       R"({"threads":[{"triggered":true,"frames":[{"imageIndex":1,"imageOffset":5}]}],)"
       R"("usedImages":[7,{"name":"Quorvel"}]})",
       "ips|Logic Pro X|macOS 14.4.1 (23E224)||\nimage    0\nimage Quorvel   0 plug-in\n"
       "thread 0 crashed: 1+5\n"},
      {"an image index past the images, or none, names no image",
       R"({"threads":[{"frames":[{"imageIndex":2,"imageOffset":5},{"imageOffset":6},)"
       R"({"imageIndex":"0","imageOffset":-1}]}],"usedImages":[{"name":"a"}]})",
       "ips|Logic Pro X|macOS 14.4.1 (23E224)||\nimage a   0\nthread 0: -1+5 -1+6 0+0\n"},
      {"faultingThread decides over triggered; one that is not a count does not",
       R"({"faultingThread":0,"threads":[{},{"triggered":true}]})",
       "ips|Logic Pro X|macOS 14.4.1 (23E224)||\nthread 0 crashed:\nthread 1:\n"},
      {"faultingThread that is not a count leaves triggered to decide",
       R"({"faultingThread":-1,"threads":[{"triggered":1},{"triggered":true}]})",
       "ips|Logic Pro X|macOS 14.4.1 (23E224)||\nthread 0:\nthread 1 crashed:\n"},
      {"a frame that is not an object ends its thread's frames; a thread that is not one has none",
       R"({"threads":[{"frames":[{"imageOffset":1},2,{"imageOffset":3}]},"x",{"frames":{}}]})",
       "ips|Logic Pro X|macOS 14.4.1 (23E224)||\nthread 0: -1+1\nthread 1:\nthread 2:\n"},
      {"a key given twice counts as its last value",
       R"({"procName":"first","procName":"second","usedImages":[{"name":"a"}],)"
       R"("usedImages":[{"name":"b","base":1,"base":"x"}],"exception":{"type":"A"},)"
       R"("exception":{"signal":"S"},"osVersion":{"train":"t","build":"b"},"osVersion":{"train":"u"},"threads":[{"frames":[{"imageOffset":1}]}],)"
       R"("threads":[{"frames":[{"imageOffset":2}],"frames":[{"imageIndex":0,"imageIndex":9}]}]})",
       "ips|second|u| (S)|\nimage b   0\nthread 0: -1+0\n"},
      {"the same names inside other objects are not read",
       R"({"extra":{"procName":"no","threads":[{"frames":[{"imageOffset":1}]}],)"
       R"("usedImages":[{"name":"no"}]},"osVersion":"not an object","exception":[1],)"
       R"("deep":[[[[{"threads":[]}]]]],"threads":[{"frames":[{"imageOffset":2,"x":{"imageOffset":3}}]}]})",
       "ips|Logic Pro X|macOS 14.4.1 (23E224)||\nthread 0: -1+2\n"},
      {"texts are trimmed and made printable",
       R"({"procName":"  Logic\tPro  ","osVersion":{"train":"macOS 14"}})",
       "ips|Logic?Pro|macOS 14||\n"},
      {"a body cut short is unreadable, not read in part",
       R"({"procName":"Live","threads":[{"frames":[{"imageOffset":2})",
       "ips||||the excerpt ends before its JSON body does\n"},
      {"a body that is JSON but not an object is read as text", R"([{"procName":"Live"}])",
       "crash|Logic Pro X|macOS 14.4.1 (23E224)||"
       "the excerpt ends before its binary images\n"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    EXPECT_EQ(described(CrashReport::read("a.ips", kHeader + "\n" + one.body)), one.expected);
  }
}

TEST(CrashReportJson, KeepsWithinTheBoundsOnThreadsFramesAndImages) {
  std::string body = R"({"threads":[{"frames":[)";
  for (std::size_t i = 0; i < CrashReport::kMostFrames + 10; ++i) {
    body += std::string(i > 0 ? "," : "") + R"({"imageIndex":0,"imageOffset":)" +
            std::to_string(i) + "}";
  }
  body += "]}";
  for (std::size_t i = 1; i < CrashReport::kMostThreads + 10; ++i) body += ",{}";
  body += R"(],"faultingThread":1030,"usedImages":[)";
  for (std::size_t i = 0; i < CrashReport::kMostImages + 10; ++i) {
    body += std::string(i > 0 ? "," : "") + R"({"name":"i)" + std::to_string(i) + R"("})";
  }
  body += "]}";
  const CrashReport::Report report = CrashReport::read("a.ips", kHeader + "\n" + body);
  ASSERT_EQ(report.threads.size(), CrashReport::kMostThreads);
  EXPECT_EQ(report.threads[0].frames.size(), CrashReport::kMostFrames);
  EXPECT_EQ(report.threads[0].frames.back().offset, CrashReport::kMostFrames - 1);
  EXPECT_EQ(report.images.size(), CrashReport::kMostImages);
  EXPECT_EQ(report.images.back().name, "i" + std::to_string(CrashReport::kMostImages - 1));
  EXPECT_TRUE(std::none_of(report.threads.begin(), report.threads.end(),
                           [](const CrashReport::Thread& thread) { return thread.crashed; }));
}

}  // namespace
