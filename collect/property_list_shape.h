#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A cheap look at a property list's nesting before libplist is given it. libplist recurses once
// per level when it reads a binary list and when it frees any list, so a list nested deeply
// enough ends the program on a stack overflow; and it copies an object of a binary list once per
// reference to it, so a few shared objects can stand for more nodes than memory holds.
namespace PropertyList {

// A bundle's Info.plist nests four or five levels (document types: an array of dictionaries of
// arrays of texts). A thread of a Mac process has a 512 KiB stack, which libplist's recursion
// exhausts a few thousand levels down: 64 leaves every real list room and the stack untouched.
inline constexpr std::size_t kDeepestNesting = 64;

// An XML list within the size bound (PropertyList::kLargestFile) holds at most about 150,000
// elements; a binary list may not make libplist build more than that through shared references.
inline constexpr std::uint64_t kMostNodes = std::uint64_t{1} << 17;

enum class Shape {
  fits,
  tooDeep,       // more than kDeepestNesting arrays and dictionaries open at one place
  tooManyNodes,  // a binary list whose references expand past kMostNodes
  notAList,      // neither form, or a binary list whose tables do not hold together
};

// Looks at the bytes as libplist would read them: a binary list (starting "bplist") by walking
// its object references without recursion, each object once; any other text as XML, by counting
// the <array> and <dict> elements open at each point, with comments, CDATA sections, processing
// instructions and the document type skipped as libplist skips them. Time and memory are linear
// in the size.
Shape shapeOf(std::string_view bytes);

}  // namespace PropertyList
