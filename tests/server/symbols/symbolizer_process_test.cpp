#include "server/symbols/symbolizer_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "base/file_access.h"
#include "tests/support/temp_home.h"

namespace {

// Stands a shell one-liner in for llvm-symbolizer for the test's life.
class StandIn {
 public:
  StandIn(const TempHome& home, const std::string& body) {
    const std::string path = home.write("symbolizer", "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ::setenv("QUORVEL_SYMBOLIZER", path.c_str(), 1);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn() { ::unsetenv("QUORVEL_SYMBOLIZER"); }
};

TEST(SymbolizerProcess, EndsWithinItsBoundsWhateverTheProgramDoes) {
  const TempHome home;
  const std::vector<SymbolizerProcess::Request> two = {{"/a", 1}, {"/a", 2}};
  const SymbolizerProcess::Limits limits{.deadline = std::chrono::milliseconds(500),
                                         .outputBytes = 1 << 20};
  const struct {
    const char* name;
    std::string body;
    const char* error;
  } cases[] = {
      {"silent", "exec sleep 30", "did not finish in time"},
      {"flood without a line's end", "exec cat /dev/zero", "said more than it may"},
      {"answers one of two", "read line; echo '{}'", "ended early"},
      {"missing program", "", "cannot run"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    std::optional<StandIn> standIn;
    if (one.body.empty()) {
      ::setenv("QUORVEL_SYMBOLIZER", (home.root() + "/no-such-program").c_str(), 1);
    } else {
      standIn.emplace(home, one.body);
    }
    const SymbolizerProcess::Batch batch = SymbolizerProcess::run(two, limits);
    EXPECT_NE(batch.error.find(one.error), std::string::npos) << batch.error;
    EXPECT_TRUE(batch.answers.empty());
    ::unsetenv("QUORVEL_SYMBOLIZER");
  }
}

TEST(SymbolizerProcess, ReadsOneAnswerPerAddressAndRefusesQuotedPaths) {
  const TempHome home;
  const StandIn standIn(
      home,
      R"(while read line; do echo '{"Symbol":[{"FunctionName":"inner","FileName":"a.cpp","Line":4},{"FunctionName":"outer","FileName":"a.cpp","Line":9}]}'; done)");
  const auto batch = SymbolizerProcess::run({{"/a", 1}, {"/b", 2}});
  ASSERT_EQ(batch.error, "");
  ASSERT_EQ(batch.answers.size(), 2U);
  ASSERT_EQ(batch.answers[1].size(), 2U);
  EXPECT_EQ(batch.answers[1][0].function, "inner");
  EXPECT_EQ(batch.answers[1][1].line, 9U);
  EXPECT_NE(SymbolizerProcess::run({{"/a\"b", 1}}).error.find("quote"), std::string::npos);
}

// Answers are remembered from batch to batch: each address reaches the program once, each
// request gets its own address's answer whether remembered or not, and past the bound the
// session forgets and asks again.
TEST(SymbolizerProcess, ASessionAsksEachAddressOnceWithinItsBound) {
  const TempHome home;
  const std::string asked = home.root() + "/asked";
  const StandIn standIn(home, "while read line; do echo \"$line\" >>'" + asked +
                                  "'; echo \"{\\\"Symbol\\\":[{\\\"FunctionName\\\":\\\"at "
                                  "${line##* }\\\"}]}\"; done");
  SymbolizerProcess::Session session({.rememberedAnswers = 3});
  const struct {
    std::vector<SymbolizerProcess::Request> requests;
    std::vector<std::string> functions;
  } batches[] = {
      {{{"/a", 1}, {"/a", 2}}, {"at 0x1", "at 0x2"}},
      {{{"/a", 2}, {"/b", 1}, {"/a", 1}}, {"at 0x2", "at 0x1", "at 0x1"}},
      // Past the bound: forgets the three it had, after answering from them.
      {{{"/a", 2}, {"/a", 3}}, {"at 0x2", "at 0x3"}},
      {{{"/a", 3}, {"/a", 1}}, {"at 0x3", "at 0x1"}},
  };
  for (std::size_t b = 0; b < std::size(batches); ++b) {
    SCOPED_TRACE(b);
    const auto batch = session.run(batches[b].requests);
    ASSERT_EQ(batch.error, "");
    std::vector<std::string> functions;
    for (const auto& answer : batch.answers) {
      functions.push_back(answer.empty() ? "" : answer[0].function);
    }
    EXPECT_EQ(functions, batches[b].functions);
  }
  EXPECT_EQ(FileAccess::readText(asked).value_or(""),
            "\"/a\" 0x1\n\"/a\" 0x2\n\"/b\" 0x1\n\"/a\" 0x3\n\"/a\" 0x1\n");
}

}  // namespace
