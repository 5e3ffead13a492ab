#include "server/symbols/symbolizer_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string described(const std::vector<SymbolizerProcess::Location>& locations) {
  std::string text;
  for (const auto& location : locations) {
    text += location.function + "|" + location.file + "|" + std::to_string(location.line) + "\n";
  }
  return text;
}

// The answer is read as parser events, not as a document: each case is one way in which the
// two could part.
TEST(SymbolizerAnswer, ReadsWhatADocumentOfTheLineHolds) {
  const struct {
    const char* name;
    std::string line;
    std::string expected;
  } cases[] = {
      {"llvm-symbolizer's own answer, innermost first",
       R"({"Address":"0x27c","ModuleName":"/s/dwarf","Symbol":[{"Column":11,"Discriminator":0,)"
       R"j("FileName":"/b/dsp/filter.cpp","FunctionName":"dsp::clampGain(int)","Line":5,)j"
       R"("StartAddress":"0x274","StartFileName":"","StartLine":0},)"
       R"j({"FileName":"/b/dsp/filter.cpp","FunctionName":"dsp::helper(int)","Line":8}]})j",
       "dsp::clampGain(int)|/b/dsp/filter.cpp|5\ndsp::helper(int)|/b/dsp/filter.cpp|8\n"},
      {"an unknown address", R"({"Address":"0x1","ModuleName":"/s/dwarf","Symbol":[]})", ""},
      {"positions without a function, or that are not objects, are left out",
       R"({"Symbol":[1,[{"FunctionName":"in an array"}],{"FunctionName":"","Line":3},)"
       R"({"FunctionName":7},{"FunctionName":"kept","Line":-1}]})",
       "kept||0\n"},
      {"a key given twice counts as its last value",
       R"({"Symbol":[{"FunctionName":"a"}],"Symbol":[{"FunctionName":"b","FunctionName":"c",)"
       R"("Line":4,"Line":"x","FileName":"f","FileName":null}]})",
       "c||0\n"},
      {"a Symbol that is not an array, after one that was",
       R"({"Symbol":[{"FunctionName":"a"}],"Symbol":{"FunctionName":"b"}})", ""},
      {"the same names elsewhere are not read",
       R"({"Other":{"Symbol":[{"FunctionName":"no"}]},"Symbol":[{"FunctionName":"yes",)"
       R"("Inlined":{"FunctionName":"no","Line":9},"Line":2}]})",
       "yes||2\n"},
      {"a line cut short is no answer", R"({"Symbol":[{"FunctionName":"a","Line":1},{"Fu)", ""},
      {"a line that is not an object is no answer", R"([{"Symbol":[{"FunctionName":"a"}]}])", ""},
      {"names are bounded",
       R"({"Symbol":[{"FunctionName":")" + std::string(3000, 'f') + R"(","FileName":")" +
           std::string(3000, 'p') + R"("}]})",
       std::string(SymbolizerAnswer::kLongestName, 'f') + "|" +
           std::string(SymbolizerAnswer::kLongestName, 'p') + "|0\n"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    EXPECT_EQ(described(SymbolizerAnswer::locations(one.line)), one.expected);
  }
}

}  // namespace
