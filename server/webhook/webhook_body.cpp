/*
 * Turns an indexed ticket into the JSON text posted to a receiver. make() picks the shape by the
 * configured format: json() builds an object of separate facts, slack() an object with one text
 * field of readable lines. Both take the desk's address from link() and the outcome's wording from
 * validationWord(). No state is kept, so the result depends only on the ticket and the settings.
 */
#include "server/webhook/webhook_body.h"

#include <nlohmann/json.hpp>

#include "server/ticket_record.h"

namespace WebhookBody {
namespace {

// Empty when no desk is configured, which json() turns into null and slack() into the bare ticket
// id. A base ending in /desk and one ending in /desk/ both give /desk/tickets/ID.
std::string link(const IndexedTicket& ticket, const std::string& deskUrl) {
  if (deskUrl.empty()) return {};
  const bool slash = deskUrl.ends_with('/');
  return deskUrl + (slash ? "" : "/") + "tickets/" + ticket.id;
}

nlohmann::json orNull(const std::string& text) {
  return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

// Only an absent count becomes null; a count of 0 stays 0, so a receiver can tell "none" from "not
// known".
nlohmann::json orNull(const std::optional<std::int64_t>& count) {
  return count ? nlohmann::json(*count) : nlohmann::json();
}

std::string validationWord(ValidationOutcome outcome) {
  switch (outcome) {
    case ValidationOutcome::passed:
      return "passed";
    case ValidationOutcome::failed:
      return "failed";
    case ValidationOutcome::unknown:
      break;
  }
  return "unknown";
}

std::string orUnknown(const std::string& text) {
  return text.empty() ? "unknown" : text;
}

// Counts of 5 and 2 give "5 (2 in Quorvel)"; without the second count the text is "5 (? in
// Quorvel)".
std::string crashes(const IndexedTicket& ticket) {
  if (!ticket.crashReports) return "unknown";
  return std::to_string(*ticket.crashReports) + " (" +
         (ticket.quorvelCrashes ? std::to_string(*ticket.quorvelCrashes) : "?") + " in Quorvel)";
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none found" : text;
}

}  // namespace

std::string json(const IndexedTicket& ticket, const std::string& deskUrl) {
  const nlohmann::json body = {
      {"event", "ticket.received"},
      {"ticket", ticket.id},
      {"received", TicketRecord::utcText(static_cast<std::time_t>(ticket.received))},
      {"macOSVersion", orNull(ticket.macOSVersion)},
      {"auVersion", orNull(ticket.auVersion)},
      {"vst3Version", orNull(ticket.vst3Version)},
      {"hostDaws", ticket.hostDaws},
      {"crashReports", orNull(ticket.crashReports)},
      {"quorvelCrashes", orNull(ticket.quorvelCrashes)},
      {"validation", validationWord(ticket.validation)},
      {"validationVerdict", orNull(ticket.validationVerdict)},
      {"deskUrl", orNull(link(ticket, deskUrl))},
  };
  // The facts may hold bytes that are not valid UTF-8. The default handler would throw on them;
  // replace writes U+FFFD instead, so the event still goes out.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string slackEscaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // A single pass, so the ampersand of an entity just added is not escaped a second time.
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// crashes() and validationWord() go in unescaped because they yield only numbers and fixed words.
std::string slack(const IndexedTicket& ticket, const std::string& deskUrl) {
  const std::string url = link(ticket, deskUrl);
  // The link is the server's own (its base from the operator, the ticket made by the server);
  // every other value is the user's machine's, escaped.
  std::string text = "New Quorvel Diagnostics ticket " +
                     (url.empty() ? slackEscaped(ticket.id)
                                  : "<" + slackEscaped(url) + "|" + slackEscaped(ticket.id) + ">") +
                     "\nmacOS " + slackEscaped(orUnknown(ticket.macOSVersion)) + ", AU " +
                     slackEscaped(orUnknown(ticket.auVersion)) + ", VST3 " +
                     slackEscaped(orUnknown(ticket.vst3Version)) +
                     "\nDAWs: " + slackEscaped(joined(ticket.hostDaws)) +
                     "\nCrash reports: " + crashes(ticket) +
                     "\nValidation: " + validationWord(ticket.validation);
  return nlohmann::json{{"text", text}}.dump(-1, ' ', false,
                                             nlohmann::json::error_handler_t::replace);
}

std::string make(const IndexedTicket& ticket, const WebhookSettings& settings) {
  return settings.format == WebhookSettings::Format::slack ? slack(ticket, settings.deskUrl)
                                                           : json(ticket, settings.deskUrl);
}

}  // namespace WebhookBody
