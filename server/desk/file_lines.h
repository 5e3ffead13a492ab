#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "server/desk/archive_entries.h"

// A page of a bundle's file by lines, read as a stream: only the page's lines are kept, each
// cut to a bound, and no more than a bounded number of bytes is ever unpacked for one page.
namespace FileLines {

inline constexpr std::size_t kLinesPerPage = 500;
// A log line is rarely a few hundred bytes; a longer one is shown cut.
inline constexpr std::size_t kMostLineBytes = 4096;
// What one page may unpack: a page deep in a large log is still served, a bomb is not.
inline constexpr std::size_t kMostScannedBytes = std::size_t{256} << 20;

struct Line {
  std::size_t number = 0;  // from 1
  std::string text;        // made printable for a page (HtmlText::line)
  bool cut = false;
};

struct Page {
  std::vector<Line> lines;
  bool more = false;              // a line follows the page
  bool unreadable = false;        // the entry failed to unpack part way
  bool scanLimitReached = false;  // stopped at kMostScannedBytes
};

// Page `page` (from 1) of the entry.
Page read(ArchiveEntries::Stream& stream, std::size_t page,
          std::size_t mostScannedBytes = kMostScannedBytes);

}  // namespace FileLines
