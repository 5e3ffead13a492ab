#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the index reads from a bundle's SUMMARY.md beyond the facts of its ticket record: the
// page is the bundle's own words, so a line that is not where the tool writes it is simply not
// found. Nothing here copies more than the page's part it returns.
namespace SummaryPage {

// The text under "## `heading`" up to the next "## " heading; empty when absent.
std::string_view section(std::string_view page, std::string_view heading);

// The rest of the first line that starts with `prefix`.
std::optional<std::string_view> lineAfter(std::string_view page, std::string_view prefix);

// "- Detected DAWs: LUNA, Logic Pro" gives both names; "None detected" gives none.
std::vector<std::string_view> detectedDaws(std::string_view page);

// The line under "## auval Result".
std::optional<std::string_view> auvalVerdict(std::string_view page);

struct CrashCounts {
  std::int64_t total = 0;
  std::int64_t quorvelOnCrashingThread = 0;
};

// The counts line that opens the "## Crash analysis" section.
std::optional<CrashCounts> crashCounts(std::string_view page);

}  // namespace SummaryPage
