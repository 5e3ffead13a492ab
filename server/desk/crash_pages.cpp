#include "server/desk/crash_pages.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "base/text.h"
#include "server/ages.h"
#include "server/desk/archive_entries.h"
#include "server/desk/html_text.h"
#include "server/index/crash_group_records.h"
#include "server/ticket_record.h"

namespace {

using kainjow::mustache::data;
using kainjow::mustache::list;

constexpr std::size_t kGroupsPerPage = 50;
constexpr std::size_t kReportsShown = 200;
// A result keeps at most 512 frames of each kept thread; the page shows the top ones.
constexpr std::size_t kFramesShown = 64;
// The entries looked at for a report's file: a bundle holds a few dozen.
constexpr std::size_t kEntriesSearched = 2000;
// Any one value from a result or the index, in bytes.
constexpr std::size_t kMostValueBytes = 2000;
// A group's id: the first 16 hexadecimal digits of its signature's SHA-256.
constexpr std::size_t kGroupIdLength = 16;

std::string shown(const std::string& text) {
  return HtmlText::value(Text::prefixOfWholeCharacters(text, kMostValueBytes));
}

std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) text += (text.empty() ? "" : ", ") + value;
  return text.empty() ? std::string("unknown") : shown(text);
}

std::string seen(std::int64_t seconds) {
  return seconds == 0 ? std::string("unknown")
                      : TicketRecord::utcText(static_cast<std::time_t>(seconds));
}

bool isGroupId(const std::string& text) {
  return text.size() == kGroupIdLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

void setCounts(data& row, const CrashGroup& group) {
  row.set("id", group.id);
  row.set("title", shown(group.title));
  row.set("tickets", std::to_string(group.tickets));
  row.set("reports", std::to_string(group.reports));
  row.set("firstSeen", seen(group.firstSeen));
  row.set("lastSeen", seen(group.lastSeen));
  row.set("pluginVersions", joined(group.pluginVersions));
  row.set("macOSVersions", joined(group.macOSVersions));
  row.set("hosts", joined(group.hosts));
}

bool withoutGroups(const Desk& desk, const DeskRequest& request, httplib::Response& response) {
  if (desk.parts.crashGroups != nullptr) return false;
  DeskReply::problem(response, request.session, 404, "Not found",
                     "This desk keeps no crash groups.");
  return true;
}

// The archive's entry named as the report, in whichever folder: the index the file view
// takes, by ticket and report.
using ReportFiles = std::map<std::pair<std::string, std::string>, std::uint64_t>;

ReportFiles reportFiles(const Desk& desk, const std::vector<GroupedReport>& reports) {
  std::map<std::string, std::vector<std::string>> wanted;
  for (const GroupedReport& report : reports) wanted[report.ticket].push_back(report.report);
  ReportFiles found;
  for (const auto& [ticket, names] : wanted) {
    const std::shared_ptr<const LocalArchive> local = desk.localArchive(ticket);
    const std::optional<ArchiveEntries> archive =
        local ? ArchiveEntries::open(local->path()) : std::nullopt;
    if (!archive) continue;
    for (const ArchiveEntry& entry : archive->list(kEntriesSearched)) {
      if (entry.directory) continue;
      for (const std::string& name : names) {
        if (entry.name == name || entry.name.ends_with("/" + name)) {
          found.emplace(std::make_pair(ticket, name), entry.index);
        }
      }
    }
  }
  return found;
}

data frameRow(const CrashGroupRecords::ResultFrame& frame) {
  data row;
  list positions;
  for (std::size_t i = 0; i < frame.positions.size(); ++i) {
    const CrashGroupRecords::FramePosition& position = frame.positions[i];
    data shownPosition;
    shownPosition.set("function", shown(position.function));
    shownPosition.set("place", shown(position.file) + ":" + std::to_string(position.line));
    shownPosition.set("inlined", i + 1 < frame.positions.size());
    positions.push_back(shownPosition);
  }
  row.set("positions", positions);
  row.set("image", shown(frame.image));
  row.set("offset", std::to_string(frame.offset));
  return row;
}

data reportRow(const CrashGroupRecords::ResultReport& report) {
  data row;
  row.set("name", shown(report.name));
  row.set("status", shown(report.status));
  if (isGroupId(report.group)) {
    row.set("group", report.group);
    row.set("groupTitle", shown(report.title));
  }
  list threads;
  for (const CrashGroupRecords::ResultThread& thread : report.threads) {
    data shownThread;
    shownThread.set("number", std::to_string(thread.number));
    shownThread.set("crashed", thread.crashed);
    list frames;
    for (std::size_t i = 0; i < thread.frames.size() && i < kFramesShown; ++i) {
      frames.push_back(frameRow(thread.frames[i]));
    }
    shownThread.set("frames", frames);
    if (thread.frames.size() > kFramesShown) {
      shownThread.set("moreFrames", std::to_string(thread.frames.size() - kFramesShown));
    }
    threads.push_back(shownThread);
  }
  row.set("threads", threads);
  return row;
}

}  // namespace

namespace DeskPages::Handlers {

void crashList(Desk& desk, const DeskRequest& request, httplib::Response& response) {
  if (withoutGroups(desk, request, response)) return;
  const std::string since = request.field("since");
  const std::optional<std::chrono::seconds> age = since.empty() ? std::nullopt : Ages::parse(since);
  const std::optional<std::size_t> number = pageNumber(request.field("page"));
  if ((!since.empty() && !age) || !number) {
    DeskReply::problem(
        response, request.session, 400, "Filter not understood",
        !number ? "The page number is not one." : "An age must be written as 30d, 36h or 90m.");
    return;
  }
  CrashGroupQuery query{.pageSize = kGroupsPerPage, .page = *number - 1};
  if (age) query.receivedFrom = request.now - age->count();
  const CrashGroupPage found = desk.parts.crashGroups->list(query);
  data page;
  page.set("title", "Crash groups");
  page.set("since", HtmlText::value(since));
  list rows;
  for (const CrashGroup& group : found.groups) {
    data row;
    setCounts(row, group);
    rows.push_back(row);
  }
  page.set("groups", rows);
  page.set("none", found.groups.empty());
  page.set("total", std::to_string(found.total));
  const std::size_t pages =
      std::max<std::size_t>(1, (found.total + kGroupsPerPage - 1) / kGroupsPerPage);
  const std::string base =
      "/crashes?" + (since.empty() ? std::string() : "since=" + queryEncoded(since) + "&");
  page.set("page", std::to_string(*number));
  page.set("pages", std::to_string(pages));
  if (*number > 1) page.set("previous", base + "page=" + std::to_string(*number - 1));
  if (*number < pages) page.set("next", base + "page=" + std::to_string(*number + 1));
  DeskReply::page(response, request, 200, "crashes", std::move(page));
}

void crashGroup(Desk& desk, const DeskRequest& request, httplib::Response& response) {
  if (withoutGroups(desk, request, response)) return;
  const std::string& id = request.captured.at(0);
  const std::optional<CrashGroup> group =
      isGroupId(id) ? desk.parts.crashGroups->group(id) : std::nullopt;
  if (!group) {
    DeskReply::problem(response, request.session, 404, "No such crash group",
                       "No crash report has been grouped under this address.");
    return;
  }
  data page;
  setCounts(page, *group);
  page.set("title", "Crash group " + group->id);
  page.set("groupTitle", shown(group->title));
  page.set("signature", shown(group->signature));
  const std::vector<GroupedReport> reports = desk.parts.crashGroups->reports(id, kReportsShown);
  const ReportFiles files = reportFiles(desk, reports);
  list rows;
  for (const GroupedReport& report : reports) {
    data row;
    row.set("ticket", report.ticket);
    row.set("report", shown(report.report));
    if (const auto file = files.find({report.ticket, report.report}); file != files.end()) {
      row.set("fileIndex", std::to_string(file->second));
    }
    row.set("received", seen(report.received));
    row.set("pluginVersion",
            report.pluginVersion.empty() ? "unknown" : shown(report.pluginVersion));
    row.set("macOS", report.macOSVersion.empty() ? "unknown" : shown(report.macOSVersion));
    row.set("host", report.host.empty() ? "unknown" : shown(report.host));
    rows.push_back(row);
  }
  page.set("rows", rows);
  if (group->reports > reports.size()) {
    page.set("more", true);
    page.set("shown", std::to_string(reports.size()));
  }
  DeskReply::page(response, request, 200, "crash_group", std::move(page));
}

}  // namespace DeskPages::Handlers

namespace CrashPages {

void setSymbolication(data& page, const Desk& desk, const std::string& ticket) {
  const std::optional<nlohmann::json> stored =
      CrashGroupRecords::read(*desk.settings.records, ticket);
  if (!stored) return;
  const CrashGroupRecords::Result result = CrashGroupRecords::reports(*stored);
  page.set("symbolication", true);
  page.set("symbolicatedAt", shown(result.symbolicated));
  list reports;
  for (const CrashGroupRecords::ResultReport& report : result.reports) {
    reports.push_back(reportRow(report));
  }
  page.set("symbolicatedReports", reports);
}

}  // namespace CrashPages
