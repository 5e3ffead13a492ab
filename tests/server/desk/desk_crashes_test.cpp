#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "server/index/crash_group_records.h"
#include "server/symbols/symbol_store.h"
#include "server/symbols/ticket_symbolication.h"
#include "server/ticket_record.h"
#include "tests/server/desk/desk_fixture.h"
#include "tests/server/symbols/crash_report_writer.h"
#include "tests/server/symbols/plugin_build.h"
#include "tests/support/loopback/sample_zip.h"

namespace {

using CrashReportWriter::Crash;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The table row of the list that links to the group.
std::string rowOf(const std::string& page, const std::string& group) {
  const std::size_t link = page.find("href=\"/crashes/" + group + "\"");
  if (link == std::string::npos) return {};
  const std::size_t start = page.rfind("<tr>", link);
  return page.substr(start, page.find("</tr>", link) - start);
}

// Group ids in the order the list shows them.
std::vector<std::string> listedGroups(const std::string& page) {
  static const std::regex link(R"re(class="group-link" href="/crashes/([0-9a-f]{16})")re");
  std::vector<std::string> found;
  for (auto at = std::sregex_iterator(page.begin(), page.end(), link); at != std::sregex_iterator();
       ++at) {
    found.push_back((*at)[1].str());
  }
  return found;
}

// Tickets whose au-crashes.txt holds reports of two bugs of the stand-in plug-in, symbolicated
// by the server's own code with the real symbolizer into the desk's crash groups.
class CrashPagesTest : public DeskTest {
 protected:
  void SetUp() override {
    if (!PluginBuild::fixture().skipReason.empty()) {
      GTEST_SKIP() << PluginBuild::fixture().skipReason;
    }
    for (const auto& release : PluginBuild::fixture().releases) {
      ASSERT_EQ(SymbolStore::add(dataFolder, release.dsym).refusal, "");
    }
  }

  // A ticket of one user with an .ips and a .crash report of the bug; returns the ticket.
  std::string crashTicket(const std::vector<const char*>& sites, std::size_t build,
                          const std::string& host, const std::string& received) {
    const PluginBuild::Slice& slice = PluginBuild::fixture().slices[build];
    Crash crash{.uuid = slice.uuid, .version = slice.version, .host = host};
    for (const char* site : sites) crash.pluginFrames.push_back(slice.offsets.at(site));
    const std::string ticket = CrashReportWriter::storeTicket(
        dataFolder,
        CrashReportWriter::auCrashes({{"a.ips", CrashReportWriter::ips(crash)},
                                      {"b.crash", CrashReportWriter::text(crash)}}),
        received);
    EXPECT_EQ(TicketSymbolication::run(dataFolder, ticket, crashGroups.get()).error, "");
    return ticket;
  }

  // The group of the ticket's first report.
  std::string groupOf(const std::string& ticket) {
    const auto result = CrashGroupRecords::read(dataFolder, ticket);
    if (!result) return {};
    const auto reports = CrashGroupRecords::reports(*result).reports;
    return reports.empty() ? std::string() : reports[0].group;
  }
};

const std::vector<const char*> kLoadBug = {"loadInClampGain", "afterCallToHelper",
                                           "afterCallToProcessBlock"};
const std::vector<const char*> kStoreBug = {"storeInMixBus", "afterCallToMixBus"};
// The desk's clock is 2026-05-08T12:00:00Z.
constexpr const char* kToday = "2026-05-08T10:00:00Z";
constexpr const char* kThisMorning = "2026-05-08T09:30:00Z";
constexpr const char* kYesterday = "2026-05-07T10:00:00Z";
constexpr const char* kJanuary = "2026-01-02T10:00:00Z";

TEST_F(CrashPagesTest, TheListPutsMostUsersFirstCountsThemAndFiltersBySince) {
  // The load bug: three users lately. The store bug: one lately, three more in January.
  std::vector<std::string> loadTickets;
  for (std::size_t i = 0; i < 3; ++i) {
    loadTickets.push_back(
        crashTicket(kLoadBug, i % 4, "Logic Pro X", i == 0 ? kToday : kYesterday));
  }
  crashTicket(kStoreBug, 1, "REAPER", kThisMorning);
  for (std::size_t i = 0; i < 3; ++i)
    crashTicket(kStoreBug, 2 + i % 2, "Ableton Live 12", kJanuary);
  const std::string load = groupOf(loadTickets[0]);
  const std::string store = groupOf(crashTicket(kStoreBug, 0, "REAPER", kJanuary));
  ASSERT_FALSE(load.empty());
  ASSERT_FALSE(store.empty());
  ASSERT_NE(load, store);

  const Session session = signIn();
  const httplib::Result all = get("/crashes", session.cookie);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->status, 200);
  EXPECT_EQ(listedGroups(all->body), (std::vector<std::string>{store, load}));
  EXPECT_TRUE(contains(all->body, "2 crash groups"));
  // Five users of two reports each; the plug-in versions, systems and hosts of them all.
  const std::string storeRow = rowOf(all->body, store);
  EXPECT_TRUE(contains(storeRow, "<td class=\"number\">5</td><td class=\"number\">10</td>"))
      << storeRow;
  EXPECT_TRUE(contains(storeRow, "2.3.0, 2.4.0")) << storeRow;
  EXPECT_TRUE(contains(storeRow, "Ableton Live 12, REAPER")) << storeRow;
  EXPECT_TRUE(contains(storeRow, "2026-01-02T10:00:00Z")) << storeRow;
  EXPECT_TRUE(contains(rowOf(all->body, load), "EXC_BAD_ACCESS (SIGSEGV) in dsp::helper"));

  // Of the last 30 days: the store bug's one recent user puts it last.
  const httplib::Result recent = get("/crashes?since=30d", session.cookie);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->status, 200);
  EXPECT_EQ(listedGroups(recent->body), (std::vector<std::string>{load, store}));
  EXPECT_TRUE(contains(rowOf(recent->body, store),
                       "<td class=\"number\">1</td><td class=\"number\">2</td>"));
  // Within 90 minutes no ticket counts; within three hours one of each, the later first.
  const httplib::Result hour = get("/crashes?since=90m", session.cookie);
  ASSERT_TRUE(hour);
  EXPECT_EQ(listedGroups(hour->body).size(), 0U) << hour->body;
  EXPECT_TRUE(contains(hour->body, "No crash group matches."));
  const httplib::Result day = get("/crashes?since=3h", session.cookie);
  ASSERT_TRUE(day);
  EXPECT_EQ(listedGroups(day->body), (std::vector<std::string>{load, store}));
  EXPECT_TRUE(
      contains(rowOf(day->body, load), "<td class=\"number\">1</td><td class=\"number\">2</td>"));

  for (const char* bad : {"/crashes?since=30x", "/crashes?since=-1d", "/crashes?page=0"}) {
    const httplib::Result refused = get(bad, session.cookie);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << bad;
  }
  const httplib::Result signedOut = get("/crashes");
  ASSERT_TRUE(signedOut);
  EXPECT_EQ(signedOut->status, 303);
}

TEST_F(CrashPagesTest, TheGroupPageListsItsReportsNewestFirstAndTheTicketPageLinksToIt) {
  const std::string older = crashTicket(kLoadBug, 0, "Logic Pro X", kJanuary);
  const std::string newer = crashTicket(kLoadBug, 3, "REAPER", kYesterday);
  const std::string other = crashTicket(kStoreBug, 1, "REAPER", kYesterday);
  const std::string group = groupOf(older);
  ASSERT_EQ(groupOf(newer), group);

  const Session session = signIn();
  const httplib::Result page = get("/crashes/" + group, session.cookie);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string& body = page->body;
  EXPECT_TRUE(contains(body, "EXC_BAD_ACCESS (SIGSEGV)|dsp::helper|dsp::process_block|render"));
  EXPECT_TRUE(contains(body, "<dd id=\"group-tickets\">2</dd>"));
  EXPECT_TRUE(contains(body, "<dd id=\"group-reports\">4</dd>"));
  EXPECT_TRUE(contains(body, "2026-01-02T10:00:00Z"));
  const std::size_t newest = body.find("href=\"/tickets/" + newer + "\"");
  const std::size_t oldest = body.find("href=\"/tickets/" + older + "\"");
  ASSERT_NE(newest, std::string::npos);
  ASSERT_NE(oldest, std::string::npos);
  EXPECT_LT(newest, oldest);
  EXPECT_FALSE(contains(body, other));
  // The bundle holds excerpts, not the reports' files: no file to link to.
  EXPECT_TRUE(contains(body, "<td>a.ips</td>"));
  EXPECT_FALSE(contains(body, "class=\"report-file\""));

  const httplib::Result ticket = get("/tickets/" + newer, session.cookie);
  ASSERT_TRUE(ticket);
  ASSERT_EQ(ticket->status, 200);
  EXPECT_TRUE(contains(ticket->body, "class=\"crash-group-link\" href=\"/crashes/" + group + "\""));
  // The inlined load, then the function it is inlined into, each with its file and line.
  EXPECT_TRUE(contains(ticket->body, "dsp::clampGain(int) ("));
  EXPECT_TRUE(
      contains(ticket->body, "dsp/filter.cpp:" + std::to_string(PluginBuild::kClampGainLoadLine) +
                                 ") [inlined]<br>dsp::helper(int) ("))
      << ticket->body;
  EXPECT_TRUE(contains(ticket->body, "dsp::process_block(int) ("));
  EXPECT_TRUE(contains(
      ticket->body, "dsp/filter.cpp:" + std::to_string(PluginBuild::kProcessBlockCallLine) + ")"));
}

// Pages without the stand-in plug-in: results and archives made by hand.
using CrashPagesWithoutPluginTest = DeskTest;

TEST_F(CrashPagesWithoutPluginTest, AnUnknownOrMalformedGroupIsNotFound) {
  const Session session = signIn();
  for (const char* group : {"0123456789abcdef", "0123456789ABCDEF", "0123456789abcde",
                            "%3Cscript%3Ealert(1)%3C%2Fscript%3E", "..%2F..%2Fetc"}) {
    SCOPED_TRACE(group);
    const httplib::Result page = get(std::string("/crashes/") + group, session.cookie);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 404);
    EXPECT_TRUE(contains(page->body, "Status 404"));
    EXPECT_FALSE(contains(page->body, "<script>alert"));
  }
  const std::string ticket = addTicket({});
  const httplib::Result page = get("/tickets/" + ticket, session.cookie);
  ASSERT_TRUE(page);
  EXPECT_TRUE(contains(page->body, "Not symbolicated yet."));
}

TEST_F(CrashPagesWithoutPluginTest, HostileTextOfAResultIsEscapedOnEveryPage) {
  const std::string hostileName = "<b>x</b>.ips";
  const std::string ticket =
      addArchive(zipHolding({{"QuorvelDiagnostics/au-crashes.txt", "=== " + hostileName + " ===\n"},
                             {"QuorvelDiagnostics/" + hostileName, "{}"}}));
  const std::string group = "00112233445566ff";
  const nlohmann::json frame = {{"index", 0},
                                {"image", "<i>Quorvel</i>"},
                                {"offset", 4096},
                                {"symbols",
                                 {{{"function", "<img src=x onerror=alert(1)>"},
                                   {"file", "\"quoted\"/'a'.cpp"},
                                   {"line", 7}}}}};
  const nlohmann::json result = {
      {"ticketId", ticket},
      {"received", 1778230800},
      {"symbolicated", "2026-05-08T11:00:00Z"},
      {"reports",
       {{{"name", hostileName},
         {"status", "symbolicated"},
         {"group", group},
         {"signature", "EXC_BAD_ACCESS|<svg onload=alert(2)>"},
         {"title", "EXC_BAD_ACCESS in <script>alert(3)</script>"},
         {"pluginVersion", "<u>2.4.0</u>"},
         {"macOSVersion", "macOS 14 \u202Eevil"},
         {"host", "<a href=x>Logic</a>"},
         {"threads", {{{"thread", 0}, {"crashed", true}, {"frames", {frame}}}}}}}}};
  writeFile(CrashGroupRecords::symbolsPath(dataFolder, ticket), TicketRecord::text(result));
  ASSERT_EQ(CrashGroupRecords::grouped(result).size(), 1U);
  ASSERT_EQ(CrashGroupRecords::reports(result).reports.at(0).threads.at(0).frames.size(), 1U);
  crashGroups->putTicket(ticket, CrashGroupRecords::grouped(result));

  const Session session = signIn();
  for (const std::string& target :
       {std::string("/crashes"), "/crashes/" + group, "/tickets/" + ticket}) {
    SCOPED_TRACE(target);
    const httplib::Result page = get(target, session.cookie);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    for (const char* raw : {"<script>alert", "<img src", "<svg", "<u>", "<a href=x", "<b>x",
                            "<i>Quorvel", "\u202E"}) {
      EXPECT_FALSE(contains(page->body, raw)) << raw;
    }
    EXPECT_TRUE(contains(page->body, "&lt;")) << page->body;
  }
  const httplib::Result list = get("/crashes", session.cookie);
  EXPECT_TRUE(contains(list->body, "EXC_BAD_ACCESS in &lt;script&gt;alert(3)&lt;/script&gt;"));
  // The report's file is in the archive, so the group page links to its view (entry 1).
  const httplib::Result groupPage = get("/crashes/" + group, session.cookie);
  EXPECT_TRUE(contains(groupPage->body, "class=\"report-file\" href=\"/tickets/" + ticket +
                                            "/files/1\">&lt;b&gt;x&lt;/b&gt;.ips</a>"))
      << groupPage->body;
  const httplib::Result ticketPage = get("/tickets/" + ticket, session.cookie);
  EXPECT_TRUE(
      contains(ticketPage->body,
               "&lt;img src=x onerror=alert(1)&gt; (&quot;quoted&quot;/&apos;a&apos;.cpp:7)"))
      << ticketPage->body;
}

}  // namespace
