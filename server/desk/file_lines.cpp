#include "server/desk/file_lines.h"

#include "base/text.h"
#include "server/desk/html_text.h"

namespace FileLines {
namespace {

constexpr std::size_t kPiece = 64 * 1024;

// Collects the lines of one page from the pieces of an entry.
struct Collector {
  std::size_t first = 0;  // the page's first line number
  std::size_t line = 1;   // the number of the line being read
  std::string current;    // its bytes so far, up to kMostLineBytes
  bool cut = false;
  Page page;

  bool onPage() const { return line >= first && line < first + kLinesPerPage; }

  void endLine() {
    if (onPage()) {
      const std::string_view whole =
          cut ? Text::prefixOfWholeCharacters(current, kMostLineBytes) : current;
      page.lines.push_back({line, HtmlText::line(whole), cut});
    }
    ++line;
    current.clear();
    cut = false;
  }

  // False once the page is full and a further line is known to follow.
  bool take(std::string_view bytes) {
    for (const char c : bytes) {
      if (line >= first + kLinesPerPage) {
        page.more = true;
        return false;
      }
      if (c == '\n') {
        endLine();
      } else if (!onPage()) {
        continue;
      } else if (current.size() < kMostLineBytes) {
        current += c;
      } else {
        cut = true;
      }
    }
    return true;
  }
};

}  // namespace

Page read(ArchiveEntries::Stream& stream, std::size_t page, std::size_t mostScannedBytes) {
  Collector collector;
  collector.first = (page - 1) * kLinesPerPage + 1;
  std::string piece(kPiece, '\0');
  std::size_t scanned = 0;
  bool ended = false;
  while (!ended) {
    if (scanned >= mostScannedBytes) {
      collector.page.scanLimitReached = true;
      break;
    }
    const std::int64_t read =
        stream.read(piece.data(), std::min(piece.size(), mostScannedBytes - scanned));
    if (read < 0) collector.page.unreadable = true;
    if (read <= 0) {
      ended = true;
      break;
    }
    scanned += static_cast<std::size_t>(read);
    if (!collector.take({piece.data(), static_cast<std::size_t>(read)})) return collector.page;
  }
  // The last line, when the file does not end with a line feed.
  if (ended && (!collector.current.empty() || collector.cut)) collector.endLine();
  return collector.page;
}

}  // namespace FileLines
