#include "tests/server/staff/staff_store_cases.h"

#include <atomic>
#include <thread>

#include "server/staff/staff_limits.h"

// What the desk and the `user` subcommand rely on from any staff store, whichever engine keeps
// it.

StaffStoreOptions StaffStoreCases::fastOptions() {
  StaffStoreOptions options;
  options.passwordCost = StaffSecrets::minimumCost();
  return options;
}

void StaffStoreCases::SetUp() {
  const std::string reason = GetParam().skipReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  where_ = GetParam().freshStore(home_.makeFolder("data"));
  store_ = open();
}

namespace {

constexpr std::int64_t kStart = 1'800'000'000;
const std::string kPassword = "correct horse battery";

TicketHandoff untouched(const std::string& ticket) {
  TicketHandoff handoff;
  handoff.ticket = ticket;
  return handoff;
}

const OpenedSession* opened(const SignInOutcome& outcome) {
  return std::get_if<OpenedSession>(&outcome);
}

SignInRefused refused(const SignInOutcome& outcome) {
  const auto* refusal = std::get_if<SignInRefused>(&outcome);
  if (refusal == nullptr) {
    ADD_FAILURE() << "the sign-in was not refused";
    return {};
  }
  return *refusal;
}

}  // namespace

TEST_P(StaffStoreCases, AddsListsRefusesTakenNamesAndDisables) {
  EXPECT_TRUE(store_->addAccount("mara.k", kPassword, kStart));
  EXPECT_TRUE(store_->addAccount("ben_2", kPassword, kStart + 5));
  EXPECT_FALSE(store_->addAccount("mara.k", "another long password", kStart + 9));

  EXPECT_TRUE(store_->disableAccount("mara.k"));
  EXPECT_FALSE(store_->disableAccount("nobody"));

  const std::vector<StaffAccount> accounts = store_->accounts();
  ASSERT_EQ(accounts.size(), 2U);
  EXPECT_EQ(accounts[0].name, "ben_2");
  EXPECT_FALSE(accounts[0].disabled);
  EXPECT_EQ(accounts[0].created, kStart + 5);
  EXPECT_EQ(accounts[0].lastSignIn, 0);
  EXPECT_EQ(accounts[1].name, "mara.k");
  EXPECT_TRUE(accounts[1].disabled);
  // The taken name kept its first password.
  EXPECT_EQ(refused(store_->signIn("mara.k", "another long password", "127.0.0.1", kStart)).reason,
            SignInRefused::Reason::wrongNameOrPassword);
}

TEST_P(StaffStoreCases, RefusesNamesAndPasswordsOutsideTheRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", kPassword},
      {"Mara", kPassword},
      {"mara k", kPassword},
      {"mara/k", kPassword},
      {"m\xC3\xA4ra", kPassword},
      {std::string(StaffLimits::kNameLength + 1, 'a'), kPassword},
      {"mara", "eleven char"},
      {"mara", std::string(StaffLimits::kPasswordMaximum + 1, 'p')},
  };
  for (const auto& [name, password] : cases) {
    EXPECT_THROW(store_->addAccount(name, password, kStart), StaffInputError) << name;
  }
  EXPECT_TRUE(store_->accounts().empty());
  EXPECT_TRUE(store_->addAccount(std::string(StaffLimits::kNameLength, 'a'), "twelve chars", 0));
}

TEST_P(StaffStoreCases, SignsInOnlyTheRightPasswordOfAnEnabledAccount) {
  store_->addAccount("mara", kPassword, kStart);
  store_->addAccount("ben", kPassword, kStart);
  store_->disableAccount("ben");

  const SignInOutcome right = store_->signIn("mara", kPassword, "127.0.0.1", kStart + 60);
  ASSERT_NE(opened(right), nullptr);
  EXPECT_EQ(opened(right)->session.account, "mara");
  EXPECT_EQ(store_->accounts()[1].lastSignIn, kStart + 60);
  EXPECT_EQ(store_->session(opened(right)->token, kStart + 61)->account, "mara");

  const std::vector<std::pair<std::string, std::string>> wrong = {
      {"mara", kPassword + "x"}, {"mara", ""}, {"nobody", kPassword}, {"ben", kPassword}};
  for (const auto& [name, password] : wrong) {
    const SignInRefused refusal = refused(store_->signIn(name, password, "::1", kStart + 70));
    EXPECT_EQ(refusal.reason, SignInRefused::Reason::wrongNameOrPassword) << name;
  }

  // The store records each attempt, and names an account only when it exists.
  const std::vector<AuditEvent> events = store_->audit("", 10, 0);
  ASSERT_EQ(events.size(), 5U);
  EXPECT_EQ(events[0].account, "ben");
  EXPECT_EQ(events[0].action, "sign-in-refused");
  EXPECT_EQ(events[0].detail, "account disabled");
  EXPECT_EQ(events[1].account, "");
  EXPECT_EQ(events[1].address, "::1");
  EXPECT_EQ(events[4].action, "sign-in");
  EXPECT_EQ(events[4].account, "mara");
  EXPECT_EQ(events[4].address, "127.0.0.1");
}

TEST_P(StaffStoreCases, DisablingAnAccountEndsItsSessions) {
  store_->addAccount("mara", kPassword, kStart);
  const SignInOutcome first = store_->signIn("mara", kPassword, "127.0.0.1", kStart);
  const SignInOutcome second = store_->signIn("mara", kPassword, "127.0.0.2", kStart);
  ASSERT_NE(opened(first), nullptr);
  ASSERT_NE(opened(second), nullptr);
  store_->disableAccount("mara");
  EXPECT_EQ(store_->session(opened(first)->token, kStart + 1), std::nullopt);
  EXPECT_EQ(store_->session(opened(second)->token, kStart + 1), std::nullopt);
}

TEST_P(StaffStoreCases, ThrottlesAnAccountUntilItsWindowPasses) {
  store_->addAccount("mara", kPassword, kStart);
  const StaffStoreOptions options = fastOptions();
  const std::int64_t window = options.throttleWindow.count();
  for (int attempt = 0; attempt < options.failuresPerAccount; ++attempt) {
    // A new address each time: the account's own count refuses the next.
    const std::string address = "127.0.0." + std::to_string(attempt + 1);
    EXPECT_EQ(refused(store_->signIn("mara", "wrong password!", address, kStart + attempt)).reason,
              SignInRefused::Reason::wrongNameOrPassword);
  }
  // Even the right password waits, until the window that began at the first failure ends.
  const SignInRefused throttled = refused(store_->signIn("mara", kPassword, "::1", kStart + 100));
  EXPECT_EQ(throttled.reason, SignInRefused::Reason::throttled);
  EXPECT_EQ(throttled.retryAfterSeconds, window - 100);
  EXPECT_EQ(refused(store_->signIn("mara", kPassword, "::1", kStart + window - 1)).reason,
            SignInRefused::Reason::throttled);
  EXPECT_NE(opened(store_->signIn("mara", kPassword, "::1", kStart + window)), nullptr);
}

TEST_P(StaffStoreCases, ASuccessfulSignInClearsTheAccountsCount) {
  store_->addAccount("mara", kPassword, kStart);
  const int belowLimit = fastOptions().failuresPerAccount - 1;
  for (int round = 0; round < 2; ++round) {
    for (int attempt = 0; attempt < belowLimit; ++attempt) {
      store_->signIn("mara", "wrong password!", "127.0.0." + std::to_string(round + 1), kStart);
    }
    EXPECT_NE(opened(store_->signIn("mara", kPassword, "127.0.0.9", kStart)), nullptr) << round;
  }
}

TEST_P(StaffStoreCases, ThrottlesAnAddressAcrossNames) {
  store_->addAccount("mara", kPassword, kStart);
  const StaffStoreOptions options = fastOptions();
  for (int attempt = 0; attempt < options.failuresPerAddress; ++attempt) {
    store_->signIn("guess" + std::to_string(attempt), kPassword, "192.0.2.7", kStart + attempt);
  }
  const SignInRefused throttled =
      refused(store_->signIn("mara", kPassword, "192.0.2.7", kStart + 30));
  EXPECT_EQ(throttled.reason, SignInRefused::Reason::throttled);
  EXPECT_EQ(throttled.retryAfterSeconds, options.throttleWindow.count() - 30);
  // Another address is not held back by that one's guesses.
  EXPECT_NE(opened(store_->signIn("mara", kPassword, "192.0.2.8", kStart + 30)), nullptr);
}

TEST_P(StaffStoreCases, SessionsEndWhenIdleOrTooOldWhateverTheActivity) {
  store_->addAccount("mara", kPassword, kStart);
  const StaffStoreOptions options = fastOptions();
  const std::int64_t idle = options.idleTimeout.count();
  const std::int64_t lifetime = options.absoluteLifetime.count();

  const std::string idler = opened(store_->signIn("mara", kPassword, "::1", kStart))->token;
  EXPECT_TRUE(store_->session(idler, kStart + idle).has_value());
  // Renewed at kStart + idle: idle again from there.
  EXPECT_TRUE(store_->session(idler, kStart + 2 * idle).has_value());
  EXPECT_FALSE(store_->session(idler, kStart + 3 * idle + 1).has_value());
  EXPECT_FALSE(store_->session(idler, kStart + 3 * idle + 2).has_value());

  const std::string busy = opened(store_->signIn("mara", kPassword, "::1", kStart))->token;
  std::int64_t now = kStart;
  for (; now + idle / 2 <= kStart + lifetime; now += idle / 2) {
    ASSERT_TRUE(store_->session(busy, now).has_value()) << now - kStart;
  }
  EXPECT_FALSE(store_->session(busy, kStart + lifetime + 1).has_value());
}

TEST_P(StaffStoreCases, KeepsOneCsrfTokenPerSessionAndForgetsSignedOutOnes) {
  store_->addAccount("mara", kPassword, kStart);
  const OpenedSession first = *opened(store_->signIn("mara", kPassword, "::1", kStart));
  const OpenedSession second = *opened(store_->signIn("mara", kPassword, "::1", kStart));
  EXPECT_EQ(first.token.size(), 64U);
  EXPECT_EQ(first.session.csrfToken.size(), 64U);
  EXPECT_NE(first.token, second.token);
  EXPECT_NE(first.session.csrfToken, second.session.csrfToken);
  EXPECT_NE(first.token, first.session.csrfToken);
  for (std::int64_t later = 1; later <= 3; ++later) {
    EXPECT_EQ(store_->session(first.token, kStart + later)->csrfToken, first.session.csrfToken);
  }

  store_->signOut(first.token);
  EXPECT_FALSE(store_->session(first.token, kStart + 4).has_value());
  EXPECT_TRUE(store_->session(second.token, kStart + 4).has_value());
  for (const std::string& bad : {std::string(), std::string("zz"), first.token + "0"}) {
    EXPECT_FALSE(store_->session(bad, kStart + 4).has_value());
  }
}

TEST_P(StaffStoreCases, RehashesAPasswordMadeWithAnOldCostAtSignIn) {
  store_->addAccount("mara", kPassword, kStart);
  const std::string before = storedBytes();
  StaffStoreOptions stronger = fastOptions();
  stronger.passwordCost.opsLimit += 1;
  store_ = open(stronger);
  ASSERT_NE(opened(store_->signIn("mara", kPassword, "::1", kStart)), nullptr);
  const std::string after = storedBytes();
  const std::string newCost = ",t=" + std::to_string(stronger.passwordCost.opsLimit) + ",";
  EXPECT_EQ(before.find(newCost), std::string::npos);
  EXPECT_NE(after.find(newCost), std::string::npos);
  EXPECT_NE(opened(store_->signIn("mara", kPassword, "::1", kStart + 1)), nullptr);
}

TEST_P(StaffStoreCases, HandoffsRoundTripSurviveReopeningAndAreForgotten) {
  EXPECT_EQ(store_->handoff("QD-7K3M-9PQX"), untouched("QD-7K3M-9PQX"));
  const TicketHandoff changed{"QD-7K3M-9PQX",
                              HandoffStatus::inProgress,
                              "mara",
                              "Asked for the LUNA session\nand logs",
                              "https://help.example/case/41?tab=1",
                              kStart,
                              "ben"};
  store_->setHandoff(changed);
  store_ = open();
  EXPECT_EQ(store_->handoff("QD-7K3M-9PQX"), changed);

  store_->record({kStart, "ben", "change", "QD-7K3M-9PQX", "status", "::1"});
  store_->forgetTicket("QD-7K3M-9PQX");
  EXPECT_EQ(store_->handoff("QD-7K3M-9PQX"), untouched("QD-7K3M-9PQX"));
  EXPECT_EQ(store_->audit("QD-7K3M-9PQX", 10, 0).size(), 1U);
}

TEST_P(StaffStoreCases, RefusesHandoffsOutsideTheBounds) {
  const TicketHandoff valid{"QD-1",
                            HandoffStatus::handled,
                            "",
                            std::string(8192, 'n'),
                            "https://" + std::string(StaffLimits::kCaseLinkBytes - 8, 'h'),
                            kStart,
                            "mara"};
  store_->setHandoff(valid);
  EXPECT_EQ(store_->handoff("QD-1"), valid);

  struct Case {
    const char* what;
    void (*spoil)(TicketHandoff&);
  };
  const Case cases[] = {
      {"note too long", [](TicketHandoff& h) { h.note.push_back('n'); }},
      {"link too long", [](TicketHandoff& h) { h.caseLink.push_back('h'); }},
      {"plain http", [](TicketHandoff& h) { h.caseLink = "http://help.example/case/41"; }},
      {"script", [](TicketHandoff& h) { h.caseLink = "javascript:alert(1)"; }},
      {"scheme only", [](TicketHandoff& h) { h.caseLink = "https://"; }},
      {"blank", [](TicketHandoff& h) { h.caseLink = "https://help.example/a b"; }},
      {"line break", [](TicketHandoff& h) { h.caseLink = "https://help.example/\r\nx"; }},
      {"assignee", [](TicketHandoff& h) { h.assignee = "Mara <m@x>"; }},
      {"no ticket", [](TicketHandoff& h) { h.ticket.clear(); }},
  };
  for (const Case& each : cases) {
    TicketHandoff spoilt = valid;
    spoilt.status = HandoffStatus::fresh;
    each.spoil(spoilt);
    EXPECT_THROW(store_->setHandoff(spoilt), StaffInputError) << each.what;
  }
  EXPECT_EQ(store_->handoff("QD-1"), valid);
}

TEST_P(StaffStoreCases, PagesTheAuditNewestFirstForAllOrOneTicket) {
  for (std::int64_t i = 0; i < 7; ++i) {
    store_->record({kStart + i / 2, "mara", "view", i % 2 == 0 ? "QD-A" : "QD-B",
                    "event " + std::to_string(i), "::1"});
  }
  auto details = [](const std::vector<AuditEvent>& events) {
    std::vector<std::string> found;
    for (const AuditEvent& event : events) found.push_back(event.detail);
    return found;
  };
  // Events of the same second keep the order they were recorded in, newest first.
  EXPECT_EQ(details(store_->audit("", 3, 0)),
            (std::vector<std::string>{"event 6", "event 5", "event 4"}));
  EXPECT_EQ(details(store_->audit("", 3, 3)),
            (std::vector<std::string>{"event 3", "event 2", "event 1"}));
  EXPECT_EQ(details(store_->audit("", 3, 6)), (std::vector<std::string>{"event 0"}));
  EXPECT_TRUE(store_->audit("", 3, 7).empty());
  EXPECT_EQ(details(store_->audit("QD-B", 10, 1)),
            (std::vector<std::string>{"event 3", "event 1"}));

  // A field past its bound is cut, not lost with the event.
  store_->record({kStart + 10, "mara", "download", "QD-A", std::string(5000, 'd'), "::1"});
  EXPECT_EQ(store_->audit("QD-A", 1, 0)[0].detail.size(), StaffLimits::kAuditDetailBytes);
}

TEST_P(StaffStoreCases, KeepsNeitherTheTokenNorThePassword) {
  store_->addAccount("mara", kPassword, kStart);
  const OpenedSession signedIn = *opened(store_->signIn("mara", kPassword, "::1", kStart));
  ASSERT_TRUE(store_->session(signedIn.token, kStart + 1).has_value());
  const std::string bytes = storedBytes();
  ASSERT_NE(bytes.find(signedIn.session.csrfToken), std::string::npos)
      << "the session's row is not where the test reads";
  EXPECT_EQ(bytes.find(signedIn.token), std::string::npos);
  EXPECT_NE(bytes.find(StaffSecrets::sha256Hex(signedIn.token)), std::string::npos);
  EXPECT_EQ(bytes.find(kPassword), std::string::npos);
  EXPECT_NE(bytes.find("$argon2id$"), std::string::npos);
}

// A sign-in spends a costly hash check on every guess; staff already signed in must not wait
// behind it, or a stream of wrong guesses stalls every page of the desk.
TEST_P(StaffStoreCases, ASessionIsLookedUpWhileASignInChecksItsPassword) {
  StaffStoreOptions slow = StaffStoreCases::fastOptions();
  // Costly enough that the check outlasts the pause below many times over.
  slow.passwordCost = {.opsLimit = 6, .memLimit = std::size_t{256} << 20};
  store_.reset();
  store_ = open(slow);
  ASSERT_TRUE(store_->addAccount("mara", "correct horse battery", 0));
  const SignInOutcome opened = store_->signIn("mara", "correct horse battery", "127.0.0.1", 1);
  ASSERT_TRUE(std::holds_alternative<OpenedSession>(opened));
  const std::string token = std::get<OpenedSession>(opened).token;

  std::atomic<bool> guessChecked{false};
  std::thread guess([&] {
    store_->signIn("mara", "a wrong guess", "192.0.2.7", 2);
    guessChecked = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::optional<StaffSession> session = store_->session(token, 3);
  const bool waited = guessChecked;
  guess.join();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->account, "mara");
  EXPECT_FALSE(waited) << "the session's look-up waited for the guess's password check";
}
