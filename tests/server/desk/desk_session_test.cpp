#include <gtest/gtest.h>

#include "server/ticket_id.h"
#include "tests/server/desk/desk_fixture.h"

namespace {

using SessionTest = DeskTest;

std::size_t countOf(const std::vector<AuditEvent>& events, const std::string& action,
                    const std::string& account) {
  std::size_t count = 0;
  for (const AuditEvent& event : events) {
    if (event.action == action && event.account == account && event.address == "127.0.0.1") {
      ++count;
    }
  }
  return count;
}

TEST_F(SessionTest, SignInRefusesAWrongPasswordThenOpensASessionThatSignOutEnds) {
  const httplib::Result form = get("/login");
  ASSERT_TRUE(form);
  const std::string signInCookie = "qd_sign_in=" + cookieSet(*form, "qd_sign_in");
  const httplib::Result wrong = post(
      "/login", {{"user", "ada"}, {"password", "not " + password}, {"csrf", csrfField(form->body)}},
      signInCookie);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_NE(wrong->body.find("The name or the password is wrong."), std::string::npos);
  EXPECT_EQ(cookieSet(*wrong, "qd_session"), "");
  // A password typed into the name's box by mistake is a secret, and staff read the audit log.
  const std::string typedInName = "Tr0ub4dor&3-in-the-name-box";
  const httplib::Result unknown =
      post("/login", {{"user", typedInName}, {"password", "x"}, {"csrf", csrfField(form->body)}},
           signInCookie);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 401);

  const httplib::Result right =
      post("/login", {{"user", "ada"}, {"password", password}, {"csrf", csrfField(form->body)}},
           signInCookie);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 303);
  EXPECT_EQ(right->get_header_value("Location"), "/tickets");
  const std::string setCookie = right->get_header_value("Set-Cookie");
  for (const char* attribute : {"HttpOnly", "Secure", "SameSite=Strict", "Path=/"}) {
    EXPECT_NE(setCookie.find(attribute), std::string::npos) << setCookie;
  }
  const std::string cookie = "qd_session=" + cookieSet(*right, "qd_session");
  const httplib::Result list = get("/tickets", cookie);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_NE(list->body.find(">ada<"), std::string::npos);

  const httplib::Result out = post("/logout", {{"csrf", csrfField(list->body)}}, cookie);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 303);
  const httplib::Result after = get("/tickets", cookie);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 303);

  const std::vector<AuditEvent> events = auditOf("");
  // Each once: the store records a sign-in's outcome, and no one else does.
  EXPECT_EQ(countOf(events, "sign-in-refused", "ada"), 1u);
  EXPECT_EQ(countOf(events, "sign-in-refused", ""), 1u);
  EXPECT_EQ(countOf(events, "sign-in", "ada"), 1u);
  EXPECT_EQ(countOf(events, "sign-out", "ada"), 1u);
  for (const AuditEvent& event : events) {
    EXPECT_EQ(event.detail.find(typedInName), std::string::npos) << event.detail;
    EXPECT_EQ(event.account.find(typedInName), std::string::npos) << event.account;
  }
  for (const std::string& line : logLines()) EXPECT_EQ(line.find(password), std::string::npos);
}

TEST_F(SessionTest, EveryPageButSignInNeedsASession) {
  const std::string ticket = addTicket({});
  for (const std::string& target : std::vector<std::string>{
           "/", "/tickets", "/find?ticket=" + ticket, "/tickets/" + ticket,
           "/tickets/" + ticket + "/archive", "/tickets/" + ticket + "/files/0",
           "/tickets/" + ticket + "/files/1/download", "/audit", "/logout"}) {
    SCOPED_TRACE(target);
    const httplib::Result answer = get(target);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 303);
    EXPECT_EQ(answer->get_header_value("Location"), "/login");
    EXPECT_EQ(answer->body.find(ticket + "/"), std::string::npos);
  }
  for (const std::string& target : std::vector<std::string>{"/logout", "/tickets/" + ticket}) {
    SCOPED_TRACE(target);
    const httplib::Result answer = post(target, {{"status", "handled"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
  }
  EXPECT_EQ(staff->handoff(ticket).status, HandoffStatus::fresh);
}

TEST_F(SessionTest, AFormWithoutTheSessionsTokenIsRefused) {
  const std::string ticket = addTicket({});
  const Session session = signIn();
  ASSERT_FALSE(session.csrf.empty());
  for (const std::string& token :
       std::vector<std::string>{std::string(), std::string(64, '0'), session.csrf + "0"}) {
    SCOPED_TRACE(token);
    httplib::Params form = {{"status", "handled"}, {"assignee", ""}, {"note", "x"}};
    if (!token.empty()) form.emplace("csrf", token);
    const httplib::Result handoff = post("/tickets/" + ticket, form, session.cookie);
    ASSERT_TRUE(handoff);
    EXPECT_EQ(handoff->status, 403);
    const httplib::Result out = post("/logout", {{"csrf", token}}, session.cookie);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 403);
  }
  EXPECT_EQ(staff->handoff(ticket).status, HandoffStatus::fresh);
  const httplib::Result still = get("/tickets", session.cookie);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);

  // The sign-in form's own token: the cookie and the field must agree.
  const httplib::Result form = get("/login");
  ASSERT_TRUE(form);
  const httplib::Result forged =
      post("/login", {{"user", "ada"}, {"password", password}, {"csrf", csrfField(form->body)}});
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
  EXPECT_EQ(cookieSet(*forged, "qd_session"), "");
}

TEST_F(SessionTest, AnExpiredSessionIsSentToSignInWithAMessage) {
  const Session session = signIn();
  now += 2 * 24 * 60 * 60;
  const httplib::Result answer = get("/tickets", session.cookie);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 303);
  EXPECT_EQ(answer->get_header_value("Location"), "/login?expired=1");
  const httplib::Result page = get(answer->get_header_value("Location"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Your session has expired or was ended. Sign in again."),
            std::string::npos);
  const httplib::Result refused = post("/logout", {{"csrf", session.csrf}}, session.cookie);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
}

TEST_F(SessionTest, EveryAnswerCarriesTheSecurityHeaders) {
  const std::string ticket = addTicket({});
  const Session session = signIn();
  const std::vector<std::string> targets = {
      "/login",
      "/desk.css",
      "/tickets",
      "/tickets/" + ticket,
      "/tickets/" + ticket + "/files/1",
      "/tickets/" + ticket + "/files/1/download",
      "/tickets/" + ticket + "/archive",
      "/audit",
      "/no-such-page",
      "/tickets/QD-NOT-A-TICKET",
      "/tickets?q=" + std::string(3000, 'a'),
      "/tickets?q=" + std::string(1500, 'a'),
      "/find?ticket=nothing",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target.substr(0, 60));
    const httplib::Result answer = get(target, session.cookie);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get_header_value("Content-Security-Policy"),
              "default-src 'none'; style-src 'self'; img-src 'self'; script-src 'self'; "
              "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(answer->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
  }
}

TEST_F(SessionTest, ABadRequestGetsAClearPageAndStatus) {
  const Session session = signIn();
  struct Case {
    std::string target;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"/no-such-page", 404, "The desk has no page at this address."},
      {"/tickets/QD-1234", 400, "The address does not name a ticket."},
      {"/tickets/QD-1234/files/0", 400, "does not name a ticket and a file"},
      {"/tickets/" + TicketId::make() + "/files/x%00", 400, "does not name"},
      {"/tickets/" + TicketId::make() + "/files/x", 404, "no file at this address"},
      {"/tickets/" + TicketId::make(), 404, "has been received"},
      {"/tickets?q=" + std::string(3000, 'a'), 414, "longer than the desk accepts"},
      {"/tickets?q=" + std::string(1500, 'a'), 400, "A field is longer"},
      {"/tickets?since=yesterday", 400, "2026-05-08"},
      {"/tickets?since=7w", 400, "such as 7d"},
      {"/tickets?until=2026-5-8", 400, "2026-05-08"},
      {"/tickets?verdict=guilty", 400, "no such verdict"},
      {"/tickets?page=0", 400, "page number"},
      {"/tickets?page=-1", 400, "page number"},
      {"/tickets?page=99999999999999999999999", 400, "page number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.substr(0, 60));
    const httplib::Result answer = get(c.target, session.cookie);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_NE(answer->body.find(c.says), std::string::npos) << answer->body;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8");
  }
}

}  // namespace
