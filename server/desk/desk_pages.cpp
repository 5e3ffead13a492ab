#include "server/desk/desk_pages.h"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <ctime>

#include "base/text.h"
#include "server/ages.h"
#include "server/desk/desk_cookies.h"
#include "server/desk/html_text.h"
#include "server/desk/ticket_lookup.h"
#include "server/index/indexed_ticket.h"
#include "server/ticket_record.h"

namespace DeskPages::Handlers {
namespace {

using kainjow::mustache::data;
using kainjow::mustache::list;

constexpr std::size_t kTicketsPerPage = 50;
constexpr std::size_t kAuditPerPage = 100;

void signInPage(const DeskRequest& request, httplib::Response& response, int status,
                const std::string& message) {
  const std::string token = DeskCookies::randomToken();
  response.set_header("Set-Cookie", DeskCookies::set(DeskCookies::kSignIn, token));
  data page;
  page.set("title", "Sign in");
  page.set("signInToken", token);
  if (!message.empty()) page.set("message", message);
  DeskReply::page(response, request, status, "sign_in", std::move(page));
}

// "2026-05-08" as the start of that day, UTC.
std::optional<std::int64_t> dayStart(const std::string& text) {
  std::tm parts{};
  if (text.size() != 10 || ::strptime(text.c_str(), "%Y-%m-%d", &parts) != text.c_str() + 10) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(::timegm(&parts));
}

std::string receivedText(std::int64_t received) {
  return received == 0 ? "unknown" : TicketRecord::utcText(static_cast<std::time_t>(received));
}

std::string orUnknown(const std::string& value) {
  return value.empty() ? "unknown" : HtmlText::value(value);
}

std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) text += (text.empty() ? "" : ", ") + value;
  return HtmlText::value(text);
}

std::string crashVerdicts(const IndexedTicket& ticket) {
  if (!ticket.crashReports) return "unknown";
  return std::to_string(ticket.quorvelCrashes.value_or(0)) + " of " +
         std::to_string(*ticket.crashReports);
}

std::string validationText(ValidationOutcome outcome) {
  switch (outcome) {
    case ValidationOutcome::passed:
      return "passed";
    case ValidationOutcome::failed:
      return "failed";
    default:
      return "unknown";
  }
}

data ticketRow(const IndexedTicket& ticket) {
  data row;
  row.set("id", ticket.id);
  row.set("received", receivedText(ticket.received));
  row.set("macOS", orUnknown(ticket.macOSVersion));
  row.set("au", orUnknown(ticket.auVersion));
  row.set("vst3", orUnknown(ticket.vst3Version));
  row.set("daws", joined(ticket.hostDaws));
  row.set("crashes", crashVerdicts(ticket));
  row.set("validation", validationText(ticket.validation));
  row.set("note", HtmlText::value(IndexedTickets::firstLine(ticket.userNote)));
  return row;
}

// `since` as an age back from now ("7d", "36h") or as the day it starts from ("2026-05-08").
std::optional<std::int64_t> sinceTime(const std::string& text, std::int64_t now) {
  if (const std::optional<std::chrono::seconds> age = Ages::parse(text)) return now - age->count();
  return dayStart(text);
}

struct ListFilters {
  TicketQuery query;
  std::string since, until;  // as typed, for the form and the pager
  std::string verdictName;
  std::string error;
};

ListFilters listFilters(const DeskRequest& request) {
  ListFilters filters;
  filters.since = request.field("since");
  filters.until = request.field("until");
  if (!filters.since.empty()) {
    filters.query.receivedFrom = sinceTime(filters.since, request.now);
    if (!filters.query.receivedFrom) {
      filters.error = "Since is an age such as 7d, 36h or 90m, or a date written as 2026-05-08.";
    }
  }
  if (!filters.until.empty()) {
    const std::optional<std::int64_t> day = dayStart(filters.until);
    if (day) filters.query.receivedUntil = *day + 24 * 60 * 60;  // the whole day counts
    if (!day) filters.error = "A date must be written as 2026-05-08.";
  }
  filters.query.macOSVersion = request.field("macos");
  filters.query.pluginVersion = request.field("plugin");
  filters.query.text = request.field("q");
  filters.verdictName = request.field("verdict");
  if (!filters.verdictName.empty()) {
    const std::optional<TicketVerdict> verdict = verdictNamed(filters.verdictName);
    if (verdict) filters.query.verdict = *verdict;
    if (!verdict) filters.error = "There is no such verdict to filter by.";
  }
  return filters;
}

std::string filterQuery(const ListFilters& filters) {
  std::string query;
  const auto add = [&query](std::string_view name, const std::string& value) {
    if (!value.empty()) query += std::string(name) + "=" + queryEncoded(value) + "&";
  };
  add("since", filters.since);
  add("until", filters.until);
  add("macos", filters.query.macOSVersion);
  add("plugin", filters.query.pluginVersion);
  add("verdict", filters.verdictName);
  add("q", filters.query.text);
  return query;
}

list verdictOptions(const std::string& chosen) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kVerdicts = {{
      {"any", "Any"},
      {"quorvel-crashed", "Quorvel on a crashing thread"},
      {"other-crash", "Crashes without Quorvel"},
      {"no-crash", "No crash"},
      {"validation-failed", "Validation failed"},
  }};
  list options;
  for (const auto& [name, label] : kVerdicts) {
    data option;
    option.set("value", std::string(name));
    option.set("label", std::string(label));
    option.set("selected", chosen == name || (chosen.empty() && name == "any"));
    options.push_back(option);
  }
  return options;
}

void pager(data& page, std::size_t number, std::size_t total, std::size_t perPage,
           const std::string& base) {
  const std::size_t pages = std::max<std::size_t>(1, (total + perPage - 1) / perPage);
  page.set("page", std::to_string(number));
  page.set("pages", std::to_string(pages));
  if (number > 1) page.set("previous", base + "page=" + std::to_string(number - 1));
  if (number < pages) page.set("next", base + "page=" + std::to_string(number + 1));
}

bool archiveExists(const Desk& desk, const std::string& ticket) {
  return !desk.archiveKept(ticket);
}

}  // namespace

void home(Desk& /*desk*/, const DeskRequest& /*request*/, httplib::Response& response) {
  DeskReply::redirect(response, "/tickets");
}

void styleSheet(Desk& /*desk*/, const DeskRequest& /*request*/, httplib::Response& response) {
  response.set_content(std::string(PageTemplates::asset("desk.css").value_or("")),
                       "text/css; charset=utf-8");
}

void signInForm(Desk& /*desk*/, const DeskRequest& request, httplib::Response& response) {
  signInPage(request, response, 200,
             request.field("expired").empty()
                 ? ""
                 : "Your session has expired or was ended. Sign in again.");
}

// The store records the sign-in's outcome itself, in the audit log: only it knows whether the
// name is an account's, and an unknown name is never kept (it may be a password typed in the
// wrong box).
void signIn(Desk& desk, const DeskRequest& request, httplib::Response& response) {
  const SignInOutcome outcome = desk.parts.staff.signIn(
      request.field("user"), request.field("password"), request.http.remote_addr, request.now);
  if (const auto* opened = std::get_if<OpenedSession>(&outcome)) {
    response.set_header("Set-Cookie", DeskCookies::set(DeskCookies::kSession, opened->token));
    DeskReply::redirect(response, "/tickets");
    return;
  }
  const auto& refused = std::get<SignInRefused>(outcome);
  if (refused.reason == SignInRefused::Reason::throttled) {
    response.set_header("Retry-After", std::to_string(refused.retryAfterSeconds));
    signInPage(request, response, 429,
               "Too many attempts. Try again in " + std::to_string(refused.retryAfterSeconds) +
                   " seconds.");
    return;
  }
  signInPage(request, response, 401, "The name or the password is wrong.");
}

// An address typed into the browser is a GET, which must change nothing: it asks, and the
// form it shows posts the session's token.
void signOutForm(Desk& /*desk*/, const DeskRequest& request, httplib::Response& response) {
  data page;
  page.set("title", "Sign out");
  DeskReply::page(response, request, 200, "sign_out", std::move(page));
}

void signOut(Desk& desk, const DeskRequest& request, httplib::Response& response) {
  desk.parts.staff.signOut(request.sessionToken);
  desk.audit(request, "sign-out", {}, {});
  response.set_header("Set-Cookie", DeskCookies::cleared(DeskCookies::kSession));
  DeskReply::redirect(response, "/login");
}

void ticketList(Desk& desk, const DeskRequest& request, httplib::Response& response) {
  ListFilters filters = listFilters(request);
  const std::optional<std::size_t> number = pageNumber(request.field("page"));
  if (!filters.error.empty() || !number) {
    DeskReply::problem(response, request.session, 400, "Filter not understood",
                       filters.error.empty() ? "The page number is not one." : filters.error);
    return;
  }
  filters.query.pageSize = kTicketsPerPage;
  filters.query.page = *number - 1;
  const TicketPage found = desk.parts.index.query(filters.query);
  data page;
  page.set("title", "Tickets");
  list rows;
  for (const IndexedTicket& ticket : found.tickets) rows.push_back(ticketRow(ticket));
  page.set("tickets", rows);
  page.set("none", found.tickets.empty());
  page.set("total", std::to_string(found.total));
  page.set("since", filters.since);
  page.set("until", filters.until);
  page.set("macos", filters.query.macOSVersion);
  page.set("plugin", filters.query.pluginVersion);
  page.set("q", filters.query.text);
  page.set("verdicts", verdictOptions(filters.verdictName));
  pager(page, *number, found.total, kTicketsPerPage, "/tickets?" + filterQuery(filters));
  DeskReply::page(response, request, 200, "tickets", std::move(page));
}

void find(Desk& desk, const DeskRequest& request, httplib::Response& response) {
  const std::string typed = request.field("ticket");
  const TicketLookup lookup = lookUpTicket(typed);
  if (lookup.kind == TicketLookup::Kind::ticket &&
      (archiveExists(desk, lookup.ticket) || desk.parts.index.find(lookup.ticket))) {
    DeskReply::redirect(response, "/tickets/" + lookup.ticket);
    return;
  }
  data page;
  page.set("title", "Find a ticket");
  page.set("typed", HtmlText::value(typed));
  int status = 400;
  if (lookup.kind == TicketLookup::Kind::ticket) {
    status = 404;
    page.set("message", "No ticket " + lookup.ticket + " has been received.");
  } else if (lookup.kind == TicketLookup::Kind::mistyped) {
    page.set("message",
             "This ticket was mistyped: its last symbol does not match the others. Ask the "
             "user to read it again.");
  } else {
    page.set("message",
             "That is not a ticket. A ticket reads like QD-0000-0000-0000-0000-0000-0000.");
  }
  DeskReply::page(response, request, status, "find", std::move(page));
}

void auditLog(Desk& desk, const DeskRequest& request, httplib::Response& response) {
  const std::string typed = request.field("ticket");
  const TicketLookup lookup = lookUpTicket(typed);
  const std::optional<std::size_t> number = pageNumber(request.field("page"));
  if ((!typed.empty() && lookup.kind != TicketLookup::Kind::ticket) || !number) {
    DeskReply::problem(response, request.session, 400, "Filter not understood",
                       "The ticket or the page number is not one.");
    return;
  }
  const std::vector<AuditEvent> events =
      desk.parts.staff.audit(lookup.ticket, kAuditPerPage + 1, (*number - 1) * kAuditPerPage);
  data page;
  page.set("title", "Audit log");
  page.set("ticket", lookup.ticket);
  list rows;
  for (std::size_t i = 0; i < events.size() && i < kAuditPerPage; ++i) {
    const AuditEvent& event = events[i];
    data row;
    row.set("at", TicketRecord::utcText(static_cast<std::time_t>(event.at)));
    row.set("account", HtmlText::value(event.account));
    row.set("action", HtmlText::value(event.action));
    row.set("ticketId", HtmlText::value(event.ticket));
    row.set("detail", HtmlText::value(event.detail));
    row.set("address", HtmlText::value(event.address));
    rows.push_back(row);
  }
  page.set("events", rows);
  page.set("none", events.empty());
  const std::string base =
      "/audit?" + (lookup.ticket.empty() ? std::string() : "ticket=" + lookup.ticket + "&");
  page.set("page", std::to_string(*number));
  if (*number > 1) page.set("previous", base + "page=" + std::to_string(*number - 1));
  if (events.size() > kAuditPerPage) {
    page.set("next", base + "page=" + std::to_string(*number + 1));
  }
  DeskReply::page(response, request, 200, "audit", std::move(page));
}

}  // namespace DeskPages::Handlers
