#include <gtest/gtest.h>

#include "tests/server/desk/desk_fixture.h"

// The addresses and fields that scripts and monitors drive: their names are a promise, and a
// rename breaks someone else's tool.
namespace {

using InterfaceTest = DeskTest;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(InterfaceTest, ThePromisedAddressesAnswerAndTheOldOnesDoNot) {
  SampleTicket fresh;  // received at the desk's clock, 2026-05-08 12:00 UTC
  fresh.userNote = "Fresh ticket";
  SampleTicket old;
  old.receivedUtc = "2026-04-01T12:00:00Z";
  old.userNote = "Old ticket";
  const std::string ticket = addTicket(fresh);
  const std::string oldTicket = addTicket(old);
  const Session session = signIn();
  ASSERT_FALSE(session.csrf.empty());

  struct Case {
    std::string method;
    std::string target;
    bool signedIn;
    httplib::Params form;
    int status;
    std::string location;  // of a redirect
    std::string says;      // in the body, when not a redirect
    std::string notSays;
  };
  const std::string page = "/tickets/" + ticket;
  const Case cases[] = {
      {"GET", "/", false, {}, 303, "/login", {}, {}},
      {"GET", "/", true, {}, 303, "/tickets", {}, {}},
      {"GET", "/login", false, {}, 200, {}, "name=\"user\"", {}},
      {"GET", "/logout", true, {}, 200, {}, "action=\"/logout\"", {}},
      {"GET", "/tickets?since=7d", true, {}, 200, {}, page + "\"", oldTicket},
      {"GET",
       "/tickets?since=60d&q=ticket&macos=14&plugin=1.4.0&verdict=any&page=1",
       true,
       {},
       200,
       {},
       oldTicket,
       {}},
      {"GET", page, true, {}, 200, {}, "action=\"" + page + "\"", "/handoff\""},
      {"GET", page + "/archive", true, {}, 200, {}, {}, {}},
      {"GET", page + "/files/1", true, {}, 200, {}, "facts.json", {}},
      {"POST", page, true, {{"status", "handled"}}, 303, page + "#handoff", {}, {}},
      {"GET", "/sign-in", false, {}, 404, {}, "no page at this address", {}},
      {"POST", "/sign-out", true, {}, 404, {}, "no page at this address", {}},
      {"POST", page + "/handoff", true, {{"status", "new"}}, 404, {}, "no page", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const std::string cookie = c.signedIn ? session.cookie : std::string();
    httplib::Params form = c.form;
    if (c.method == "POST") form.emplace("csrf", session.csrf);
    const httplib::Result answer =
        c.method == "GET" ? get(c.target, cookie) : post(c.target, form, cookie);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->get_header_value("Location"), c.location);
    if (!c.says.empty()) {
      EXPECT_TRUE(contains(answer->body, c.says)) << answer->body;
    }
    if (!c.notSays.empty()) {
      EXPECT_FALSE(contains(answer->body, c.notSays)) << answer->body;
    }
  }
  // Only the POST changed the ticket; asking to sign out by address ended nothing.
  EXPECT_EQ(staff->handoff(ticket).status, HandoffStatus::handled);
  const httplib::Result still = get("/tickets", session.cookie);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
}

TEST_F(InterfaceTest, SignInTakesUserPasswordAndCsrfAndSignOutEndsTheSession) {
  const httplib::Result form = get("/login");
  ASSERT_TRUE(form);
  const std::string signInCookie = "qd_sign_in=" + cookieSet(*form, "qd_sign_in");
  const std::string csrf = csrfField(form->body);
  ASSERT_FALSE(csrf.empty());

  const httplib::Result unnamed =
      post("/login", {{"name", "ada"}, {"password", password}, {"csrf", csrf}}, signInCookie);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->status, 401);
  EXPECT_EQ(cookieSet(*unnamed, "qd_session"), "");

  const httplib::Result signedIn =
      post("/login", {{"user", "ada"}, {"password", password}, {"csrf", csrf}}, signInCookie);
  ASSERT_TRUE(signedIn);
  EXPECT_EQ(signedIn->status, 303);
  EXPECT_EQ(signedIn->get_header_value("Location"), "/tickets");
  const std::string cookie = "qd_session=" + cookieSet(*signedIn, "qd_session");
  const httplib::Result confirm = get("/logout", cookie);
  ASSERT_TRUE(confirm);
  ASSERT_EQ(confirm->status, 200);

  const httplib::Result out = post("/logout", {{"csrf", csrfField(confirm->body)}}, cookie);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 303);
  EXPECT_EQ(out->get_header_value("Location"), "/login");
  const httplib::Result after = get("/tickets", cookie);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 303);
  EXPECT_EQ(after->get_header_value("Location"), "/login?expired=1");
}

// Each change starts from the same hand-off with every part set.
TEST_F(InterfaceTest, AChangeTouchesOnlyTheFieldsItSends) {
  const std::string ticket = addTicket({});
  const Session session = signIn("grace");
  const TicketHandoff start{.ticket = ticket,
                            .status = HandoffStatus::inProgress,
                            .assignee = "ada",
                            .note = "Waiting for the project file",
                            .caseLink = "https://help.quorvel.test/case/9",
                            .updated = 1,
                            .updatedBy = "ada"};
  const auto with = [&start](auto change) {
    TicketHandoff expected = start;
    change(expected);
    return expected;
  };
  struct Case {
    const char* name;
    httplib::Params form;
    int status;
    TicketHandoff expected;
    std::string audited;
  };
  const Case cases[] = {
      {"status alone",
       {{"status", "handled"}},
       303,
       with([](TicketHandoff& h) { h.status = HandoffStatus::handled; }),
       "status"},
      {"assignee emptied",
       {{"assignee", ""}},
       303,
       with([](TicketHandoff& h) { h.assignee.clear(); }),
       "assignee"},
      {"note alone",
       {{"note", "Got it"}},
       303,
       with([](TicketHandoff& h) { h.note = "Got it"; }),
       "note"},
      {"case emptied",
       {{"case", " "}},
       303,
       with([](TicketHandoff& h) { h.caseLink.clear(); }),
       "case link"},
      {"assignee and case",
       {{"assignee", "grace"}, {"case", "https://help.quorvel.test/case/10"}},
       303,
       with([](TicketHandoff& h) {
         h.assignee = "grace";
         h.caseLink = "https://help.quorvel.test/case/10";
       }),
       "assignee, case link"},
      {"nothing sent", {}, 400, start, {}},
      {"an unknown status", {{"status", "closed"}, {"note", "lost"}}, 400, start, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    staff->setHandoff(start);
    httplib::Params form = c.form;
    form.emplace("csrf", session.csrf);
    const httplib::Result answer = post("/tickets/" + ticket, form, session.cookie);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    TicketHandoff saved = staff->handoff(ticket);
    if (c.status == 303) {
      EXPECT_EQ(saved.updated, now.load());
      EXPECT_EQ(saved.updatedBy, "grace");
      saved.updated = start.updated;
      saved.updatedBy = start.updatedBy;
      const std::vector<AuditEvent> events = auditOf(ticket);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.front().detail, c.audited);
    }
    EXPECT_EQ(saved, c.expected);
  }
}

}  // namespace
