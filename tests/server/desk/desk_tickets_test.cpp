#include <gtest/gtest.h>

#include <algorithm>

#include "server/ticket_id.h"
#include "tests/server/desk/desk_fixture.h"
#include "tests/support/loopback/sample_zip.h"

namespace {

using TicketsTest = DeskTest;

// A plain, case-sensitive search with no HTML parsing, so quotes, entities and tags in `part` must
// match the page byte for byte.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Writes a ticket as a hurried person might type it. "QD-1A2B" loses its dash, becomes "qd1a2b",
// and then loses its first two characters, leaving "1a2b".
std::string lowerWithoutDashes(std::string ticket) {
  std::erase(ticket, '-');
  // The lambda takes an unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(ticket.begin(), ticket.end(), ticket.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ticket.substr(2);
}

TEST_F(TicketsTest, TheFindBoxTellsAMistypedTicketFromAnUnknownOne) {
  const std::string ticket = addTicket({});
  const Session session = signIn();
  std::string misheard = ticket;
  // Index 3 is the first character after "QD-". Choosing B when it is already A makes sure the
  // ticket really changes.
  misheard[3] = misheard[3] == 'A' ? 'B' : 'A';
  struct Case {
    std::string typed;
    int status;
    std::string says;  // the Location for a redirect, else a part of the page
  };
  // Well formed but never stored, so it must get 404, where the changed ticket gets 400.
  const std::string unknown = TicketId::make();
  // Dashes, capitals and the leading "QD" may be left out, and the redirect still goes to the full
  // form of the ticket.
  const Case cases[] = {
      {ticket, 303, "/tickets/" + ticket},
      {lowerWithoutDashes(ticket), 303, "/tickets/" + ticket},
      {misheard, 400, "This ticket was mistyped"},
      {unknown, 404, "No ticket " + unknown + " has been received."},
      {"<script>alert(1)</script>", 400, "That is not a ticket."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Encoding keeps characters such as "<" and "(" from breaking the address, so the desk
    // receives the text exactly as typed.
    const httplib::Result answer =
        get("/find?ticket=" + httplib::detail::encode_query_param(c.typed), session.cookie);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 303) {
      EXPECT_EQ(answer->get_header_value("Location"), c.says);
    } else {
      EXPECT_TRUE(contains(answer->body, c.says)) << answer->body;
      EXPECT_FALSE(contains(answer->body, "<script>alert"));
    }
  }
}

TEST_F(TicketsTest, TheListIsNewestFirstAndFiltered) {
  SampleTicket old;
  old.receivedUtc = "2026-05-01T09:00:00Z";
  old.macOSVersion = "13.6";
  old.auVersion = "1.2.0";
  old.vst3Version = "1.2.0";
  old.quorvelCrashes = 0;
  old.userNote = "Old ticket about hum\nsecond line";
  SampleTicket middle;
  middle.receivedUtc = "2026-05-05T09:00:00Z";
  middle.auvalFails = true;
  middle.quorvelCrashes = 0;
  middle.otherCrashes = 0;
  middle.userNote = "Validation fails in Logic";
  SampleTicket recent;
  recent.receivedUtc = "2026-05-08T09:00:00Z";
  recent.macOSVersion = "14.5";
  recent.userNote = "Crash on load with a marimba preset";
  const std::string oldId = addTicket(old);
  const std::string middleId = addTicket(middle);
  const std::string recentId = addTicket(recent);
  const Session session = signIn();

  const httplib::Result all = get("/tickets", session.cookie);
  ASSERT_TRUE(all);
  const std::size_t r = all->body.find(recentId), m = all->body.find(middleId),
                    o = all->body.find(oldId);
  ASSERT_NE(o, std::string::npos);
  EXPECT_LT(r, m);
  EXPECT_LT(m, o);
  EXPECT_TRUE(contains(all->body, "3 tickets"));
  EXPECT_TRUE(contains(all->body, "<td>1 of 2</td>"));  // the recent ticket's crash verdicts
  EXPECT_TRUE(contains(all->body, "Old ticket about hum</td>"));
  EXPECT_FALSE(contains(all->body, "second line"));

  struct Case {
    std::string query;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"macos=14", {middleId, recentId}},
      {"macos=13.6", {oldId}},
      {"plugin=1.2.0", {oldId}},
      {"verdict=quorvel-crashed", {recentId}},
      {"verdict=validation-failed", {middleId}},
      {"verdict=no-crash", {middleId}},
      {"q=marimba", {recentId}},
      {"q=%22marimba%20OR%20hum%22", {}},
      {"since=2026-05-02&until=2026-05-07", {middleId}},
      {"until=2026-05-05", {oldId, middleId}},
      {"since=2026-05-08", {recentId}},
      {"since=6h", {recentId}},  // the desk's clock reads 2026-05-08 12:00 UTC
      {"since=4d", {middleId, recentId}},
      {"since=0m", {}},
      {"page=2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const httplib::Result answer = get("/tickets?" + c.query, session.cookie);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    for (const std::string& id : {oldId, middleId, recentId}) {
      const bool expected = std::find(c.shown.begin(), c.shown.end(), id) != c.shown.end();
      EXPECT_EQ(contains(answer->body, "/tickets/" + id + "\""), expected) << id;
    }
  }
}

TEST_F(TicketsTest, TheTicketPageLeadsWithTheVerdictsOfARealBundle) {
  SampleTicket sample;
  sample.auvalFails = true;
  const std::string ticket = addTicket(sample);
  const Session session = signIn();
  const httplib::Result page = get("/tickets/" + ticket, session.cookie);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string& body = page->body;
  // Apart from the failed validation, these values come from the sample's defaults. The note is
  // expected with its line break, unlike in the list, which shows its first line.
  for (const std::string& part : std::vector<std::string>{
           std::string("<dd id=\"crash-verdict\">1 of 2</dd>"),
           std::string("<h3>Quorvel on the crashing thread</h3>"),
           std::string("<h3>Quorvel not loaded</h3>"),
           std::string("QuorvelReverb::processBlock(float**, int) + 412"),
           std::string("<dd id=\"au-version\">1.4.0</dd>"),
           std::string("<dd id=\"macos-version\">14.4.1</dd>"),
           std::string("<span class=\"daw\">LUNA</span>"),
           std::string("class=\"failed\""),
           std::string("Logic freezes when I open Quorvel\nIt started after the update."),
           std::string("<h1>"),  // SUMMARY.md rendered
           std::string("SUMMARY.md</a>"),
           std::string("facts.json</a>"),
       }) {
    EXPECT_TRUE(contains(body, part)) << part;
  }
  // The verdicts come before the summary.
  EXPECT_LT(body.find("crash-verdict"), body.find("summary-text"));
  // The page request above left this event; nothing else in the test records a view.
  const std::vector<AuditEvent> events = auditOf(ticket);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().action, "view");
  EXPECT_EQ(events.front().account, "ada");
}

TEST_F(TicketsTest, HostileValuesFromTheBundleAreShownAsText) {
  SampleTicket sample;
  // Combines a script tag, a Markdown link that would run script, a remote image, the
  // right-to-left override U+202E (bytes E2 80 AE) and the byte FF, which is never valid in UTF-8.
  sample.userNote =
      "<script>alert('note')</script>\n[click](javascript:alert(1)) "
      "![pixel](https://evil.test/p.png) \xE2\x80\xAE reversed \xFF";
  // The quote and bracket would close an attribute and its tag if the value were written into one
  // unescaped.
  sample.macOSVersion = "14.4\"><script>alert('mac')</script>";
  sample.auVersion = "<img src=x onerror=alert(1)>";
  const std::string ticket = addTicket(sample);
  // File names inside the archive are a second way in for such text, so this ticket is built from
  // a zip with chosen entry names.
  const std::string hostileNames = addArchive(zipHolding(
      {{"bundle/<script>alert('name')</script>.txt", "x"}, {"bundle/\xE2\x80\xAEtxt.exe", "y"}}));
  const Session session = signIn();
  for (const std::string& id : {ticket, hostileNames}) {
    // The list is requested as well as the ticket's page, since both show values taken from the
    // bundle.
    for (const std::string& target : std::vector<std::string>{"/tickets", "/tickets/" + id}) {
      SCOPED_TRACE(target);
      const httplib::Result page = get(target, session.cookie);
      ASSERT_TRUE(page);
      ASSERT_EQ(page->status, 200);
      const std::string& body = page->body;
      EXPECT_FALSE(contains(body, "<script>alert"));
      EXPECT_FALSE(contains(body, "<img"));
      EXPECT_FALSE(contains(body, "href=\"javascript"));
      // The closing quote limits this to an attribute's value, so the address may still appear as
      // plain text.
      EXPECT_FALSE(contains(body, "evil.test/p.png\""));
      EXPECT_FALSE(contains(body, "\xE2\x80\xAE"));
      EXPECT_FALSE(contains(body, "\xFF"));
    }
  }
  const httplib::Result page = get("/tickets/" + ticket, session.cookie);
  ASSERT_TRUE(page);
  // The checks above would also pass if the values were simply dropped. These show that they are
  // still there: tags as entities, the image as its alternative text, and the override as its
  // written code.
  EXPECT_TRUE(contains(page->body, "&lt;script&gt;alert(&apos;note&apos;)&lt;/script&gt;"));
  EXPECT_TRUE(contains(page->body, "[image: pixel]"));
  EXPECT_TRUE(contains(page->body, "\\u202e reversed"));
  const httplib::Result names = get("/tickets/" + hostileNames, session.cookie);
  ASSERT_TRUE(names);
  EXPECT_TRUE(contains(names->body, "bundle/&lt;script&gt;alert(&apos;name&apos;)&lt;/script&gt;"));
  EXPECT_TRUE(contains(names->body, "bundle/\\u202etxt.exe"));
}

TEST_F(TicketsTest, TheHandOffIsSavedAuditedAndChecked) {
  const std::string ticket = addTicket({});
  const Session session = signIn();
  const std::string target = "/tickets/" + ticket;
  const httplib::Result saved = post(target,
                                     {{"csrf", session.csrf},
                                      {"status", "in-progress"},
                                      {"assignee", "grace"},
                                      {"note", "Asked for <the> project file"},
                                      {"case", "https://help.quorvel.test/case/77"}},
                                     session.cookie);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 303);
  const TicketHandoff handoff = staff->handoff(ticket);
  EXPECT_EQ(handoff.status, HandoffStatus::inProgress);
  EXPECT_EQ(handoff.assignee, "grace");
  EXPECT_EQ(handoff.note, "Asked for <the> project file");
  EXPECT_EQ(handoff.updatedBy, "ada");
  const std::vector<AuditEvent> events = auditOf(ticket);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().action, "change");
  EXPECT_EQ(events.front().detail, "status, assignee, note, case link");

  const httplib::Result page = get("/tickets/" + ticket, session.cookie);
  ASSERT_TRUE(page);
  EXPECT_TRUE(contains(page->body, "<option value=\"in-progress\" selected>"));
  EXPECT_TRUE(contains(page->body, "<option value=\"grace\" selected>"));
  EXPECT_TRUE(contains(page->body, "Asked for &lt;the&gt; project file</textarea>"));
  EXPECT_TRUE(contains(page->body, "href=\"https://help.quorvel.test/case/77\""));

  struct Refused {
    httplib::Params form;
    const char* says;
  };
  const Refused refused[] = {
      {{{"status", "closed"}}, "Choose a status"},
      {{{"status", "new"}, {"assignee", "mallory"}}, "must be a staff account"},
      {{{"status", "new"}, {"case", "javascript:alert(1)"}}, "https:// address"},
      {{{"status", "new"}, {"case", "http://help.quorvel.test/1"}}, "https:// address"},
      {{{"status", "new"}, {"note", std::string(5000, 'n')}}, "A field is longer"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.says);
    httplib::Params form = r.form;
    form.emplace("csrf", session.csrf);
    const httplib::Result answer = post(target, form, session.cookie);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_TRUE(contains(answer->body, r.says)) << answer->body;
  }
  EXPECT_EQ(staff->handoff(ticket).status, HandoffStatus::inProgress);
}

}  // namespace

namespace {

// TEST_F builds its fixture without arguments, so this class exists to pass `true` and give the
// desk the delivery list.
class WebhookTest : public DeskTest {
 protected:
  WebhookTest() : DeskTest(true) {}
};

TEST_F(WebhookTest, ATicketsDeliveriesAreShownOnlyWhenTheDeskHasAWebhookStore) {
  const std::string ticket = addTicket({});
  // Filled before the first request for a deliveries page, because forTicket reads the list
  // without a lock. The second entry belongs to another ticket and must not be shown.
  deliveries.all = {{.ticket = ticket,
                     .endpoint = "https://help.quorvel.test/<hook>",
                     .state = WebhookDeliveryState::pending,
                     .attempts = 2,
                     .lastAttempt = 1778241600,
                     .nextAttempt = 1778241900,
                     .lastResult = "HTTP 500"},
                    {.ticket = TicketId::make(),
                     .endpoint = "https://other.test/",
                     .state = WebhookDeliveryState::delivered,
                     .attempts = 1,
                     .lastAttempt = 1778241600,
                     .nextAttempt = 0,
                     .lastResult = "HTTP 204"}};
  const Session session = signIn();
  const httplib::Result ticketPage = get("/tickets/" + ticket, session.cookie);
  ASSERT_TRUE(ticketPage);
  EXPECT_TRUE(contains(ticketPage->body, "href=\"/tickets/" + ticket + "/webhooks\""));
  const httplib::Result page = get("/tickets/" + ticket + "/webhooks", session.cookie);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  // The cells are endpoint, state, attempts, last attempt, next attempt and last result. The next
  // attempt is 1778241900 - 1778241600 = 300 seconds after the last, which gives 12:05:00 after
  // 12:00:00.
  EXPECT_TRUE(contains(page->body,
                       "<td>https://help.quorvel.test/&lt;hook&gt;</td><td>pending</td><td>2</td>"
                       "<td>2026-05-08T12:00:00Z</td><td>2026-05-08T12:05:00Z</td>"
                       "<td>HTTP 500</td>"));
  EXPECT_FALSE(contains(page->body, "other.test"));
}

// The plain fixture hands the desk a null delivery store; both the page and the link to it must
// then be gone.
TEST_F(TicketsTest, WithoutAWebhookStoreTheDeliveriesPageIsAbsent) {
  const std::string ticket = addTicket({});
  const Session session = signIn();
  const httplib::Result page = get("/tickets/" + ticket + "/webhooks", session.cookie);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 404);
  const httplib::Result ticketPage = get("/tickets/" + ticket, session.cookie);
  ASSERT_TRUE(ticketPage);
  EXPECT_FALSE(contains(ticketPage->body, "/webhooks"));
}

TEST_F(TicketsTest, TheAuditLogPageShowsEventsNewestFirstAndEscaped) {
  const std::string ticket = addTicket({});
  const httplib::Result form = get("/login");
  ASSERT_TRUE(form);
  const httplib::Result refused = post("/login",
                                       {{"user", "<script>x</script>"},
                                        {"password", "wrong password"},
                                        {"csrf", csrfField(form->body)}},
                                       "qd_sign_in=" + cookieSet(*form, "qd_sign_in"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  const Session session = signIn();
  ASSERT_TRUE(get("/tickets/" + ticket, session.cookie));
  const httplib::Result all = get("/audit", session.cookie);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->status, 200);
  const std::size_t view = all->body.find("<td>view</td><td>" + ticket + "</td>");
  const std::size_t signedIn = all->body.find("<td>sign-in</td>");
  const std::size_t refusedRow = all->body.find("<td>sign-in-refused</td>");
  ASSERT_NE(refusedRow, std::string::npos);
  EXPECT_LT(view, signedIn);
  EXPECT_LT(signedIn, refusedRow);
  // An unknown name is not kept at all (it may be a password typed in the wrong box).
  EXPECT_FALSE(contains(all->body, "script&gt;x"));
  EXPECT_FALSE(contains(all->body, "<script>x"));
  EXPECT_TRUE(contains(all->body, "<td>127.0.0.1</td>"));

  const httplib::Result one = get("/audit?ticket=" + ticket, session.cookie);
  ASSERT_TRUE(one);
  EXPECT_TRUE(contains(one->body, "<td>view</td>"));
  EXPECT_FALSE(contains(one->body, "<td>sign-in</td>"));
}

}  // namespace
