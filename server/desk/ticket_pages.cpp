#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/file_access.h"
#include "base/posix_handles.h"
#include "base/text.h"
#include "server/desk/archive_entries.h"
#include "server/desk/crash_pages.h"
#include "server/desk/desk_pages.h"
#include "server/desk/html_text.h"
#include "server/desk/summary_html.h"
#include "server/desk/ticket_lookup.h"
#include "server/index/indexed_ticket.h"
#include "server/ticket_record.h"

namespace DeskPages::Handlers {
namespace {

using kainjow::mustache::data;
using kainjow::mustache::list;
using nlohmann::json;

// A record is at most 4 MiB when the server writes it; a larger file is not one of its own.
constexpr std::size_t kMostRecordBytes = 4 << 20;
// Top frames shown per crash report, and the bytes of any one value from the record.
constexpr std::size_t kShownFrames = 8;
constexpr std::size_t kMostValueBytes = 2000;
// A bundle holds a few dozen files; the list stops here and says how many more there are.
constexpr std::size_t kListedFiles = 2000;
constexpr std::size_t kArchivePiece = 64 * 1024;

constexpr std::string_view kStatusNames[] = {"new", "in-progress", "handled"};
constexpr std::string_view kStatusLabels[] = {"new", "in progress", "handled"};

// An unavailable store is not a missing ticket: staff may try again, and the log says why.
void archiveUnavailable(const Desk& desk, const DeskRequest& request, httplib::Response& response,
                        const StoreFailure& failure) {
  desk.log("desk: cannot read an archive: " + failure.reason);
  DeskReply::problem(response, request.session, 503, "Archive unavailable",
                     "The archive store does not answer; try again later.");
}

// The canonical ticket of the path, or a 400, 404 or 503 page and nothing.
std::optional<std::string> pathTicket(const Desk& desk, const DeskRequest& request,
                                      httplib::Response& response) {
  const TicketLookup lookup = lookUpTicket(request.captured.at(0));
  if (lookup.kind != TicketLookup::Kind::ticket) {
    DeskReply::problem(response, request.session, 400, "Not a ticket",
                       "The address does not name a ticket.");
    return std::nullopt;
  }
  if (const StoreOutcome kept = desk.archiveKept(lookup.ticket)) {
    if (kept->kind == StoreFailure::Kind::missing) {
      DeskReply::problem(response, request.session, 404, "No such ticket",
                         "No ticket " + lookup.ticket + " has been received.");
    } else {
      archiveUnavailable(desk, request, response, *kept);
    }
    return std::nullopt;
  }
  return lookup.ticket;
}

std::string shown(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  const std::string& text = found->get_ref<const std::string&>();
  return HtmlText::value(Text::prefixOfWholeCharacters(text, kMostValueBytes));
}

json recordFacts(const Desk& desk, const std::string& ticket) {
  StoreFailure failure;
  const std::optional<std::string> bytes =
      desk.settings.records->get(ticket, TicketDocument::record, kMostRecordBytes, failure);
  if (!bytes) {
    if (failure.kind != StoreFailure::Kind::missing) {
      desk.log("desk: the record of " + ticket + " not read: " + failure.reason);
    }
    return nullptr;
  }
  json record = json::parse(*bytes, nullptr, false);
  if (!record.is_object() || !record.contains("facts")) return nullptr;
  return record["facts"];
}

std::string verdictText(const std::string& key) {
  if (key == "quorvelOnCrashingThread") return "Quorvel on the crashing thread";
  if (key == "quorvelLoadedElsewhere") return "Quorvel loaded, not on the crashing thread";
  if (key == "quorvelNotLoaded") return "Quorvel not loaded";
  if (key == "unreadable") return "could not be read";
  return key.empty() ? "unknown" : key;
}

list crashReports(const json& facts) {
  list reports;
  const json* found = nullptr;
  if (facts.is_object() && facts.contains("crashReports") && facts["crashReports"].is_object() &&
      facts["crashReports"].contains("reports") && facts["crashReports"]["reports"].is_array()) {
    found = &facts["crashReports"]["reports"];
  }
  if (found == nullptr) return reports;
  for (const json& report : *found) {
    data row;
    row.set("file", shown(report, "file"));
    row.set("verdict", verdictText(shown(report, "verdict")));
    row.set("quorvelCrashed", shown(report, "verdict") == "quorvelOnCrashingThread");
    row.set("host", shown(report, "hostProcess") + " " + shown(report, "hostVersion"));
    row.set("exception", shown(report, "exceptionType"));
    row.set("time", shown(report, "time"));
    list frames;
    if (report.is_object() && report.contains("topFrames") && report["topFrames"].is_array()) {
      for (const json& frame : report["topFrames"]) {
        if (frames.size() == kShownFrames) break;
        if (frame.is_string()) {
          frames.emplace_back(HtmlText::value(
              Text::prefixOfWholeCharacters(frame.get_ref<const std::string&>(), kMostValueBytes)));
        }
      }
    }
    row.set("hasFrames", !frames.empty());
    row.set("frames", frames);
    reports.push_back(row);
  }
  return reports;
}

list collectionNotes(const json& facts) {
  list notes;
  if (!facts.is_object() || !facts.contains("collectionNotes") ||
      !facts["collectionNotes"].is_array()) {
    return notes;
  }
  for (const json& note : facts["collectionNotes"]) {
    data row;
    row.set("subject", shown(note, "subject"));
    row.set("outcome", shown(note, "outcome"));
    row.set("detail", shown(note, "detail"));
    notes.push_back(row);
  }
  return notes;
}

std::optional<IndexedTicket> headline(const Desk& desk, const std::string& ticket) {
  if (std::optional<IndexedTicket> indexed = desk.parts.index.find(ticket)) return indexed;
  StoreFailure ignored;
  return IndexedTickets::fromRecords(*desk.settings.records, ticket, std::nullopt, ignored);
}

void setHeadline(data& page, const IndexedTicket& ticket) {
  page.set("received", ticket.received == 0
                           ? std::string("unknown")
                           : TicketRecord::utcText(static_cast<std::time_t>(ticket.received)));
  page.set("macOS", ticket.macOSVersion.empty() ? "unknown" : HtmlText::value(ticket.macOSVersion));
  page.set("au", ticket.auVersion.empty() ? "not installed" : HtmlText::value(ticket.auVersion));
  page.set("vst3",
           ticket.vst3Version.empty() ? "not installed" : HtmlText::value(ticket.vst3Version));
  list daws;
  for (const std::string& daw : ticket.hostDaws) daws.emplace_back(HtmlText::value(daw));
  page.set("daws", daws);
  page.set("crashCount", ticket.crashReports ? std::to_string(*ticket.crashReports) : "unknown");
  page.set("quorvelCrashes", std::to_string(ticket.quorvelCrashes.value_or(0)));
  page.set("validation", ticket.validationVerdict.empty()
                             ? std::string("unknown")
                             : HtmlText::value(ticket.validationVerdict));
  page.set("validationFailed", ticket.validation == ValidationOutcome::failed);
  page.set("note", HtmlText::lines(ticket.userNote));
}

list fileRows(const ArchiveEntries& archive) {
  list rows;
  for (const ArchiveEntry& entry : archive.list(kListedFiles)) {
    data row;
    row.set("index", std::to_string(entry.index));
    row.set("name", HtmlText::value(entry.name));
    row.set("size", std::to_string(entry.size));
    row.set("file", !entry.directory);
    rows.push_back(row);
  }
  return rows;
}

void setHandoff(data& page, const Desk& desk, const std::string& ticket) {
  const TicketHandoff handoff = desk.parts.staff.handoff(ticket);
  list statuses;
  for (std::size_t i = 0; i < std::size(kStatusNames); ++i) {
    data option;
    option.set("value", std::string(kStatusNames[i]));
    option.set("label", std::string(kStatusLabels[i]));
    option.set("selected", static_cast<std::size_t>(handoff.status) == i);
    statuses.push_back(option);
  }
  page.set("statuses", statuses);
  list assignees;
  data nobody;
  nobody.set("value", "");
  nobody.set("label", "nobody");
  nobody.set("selected", handoff.assignee.empty());
  assignees.push_back(nobody);
  for (const StaffAccount& account : desk.parts.staff.accounts()) {
    if (account.disabled) continue;
    data option;
    option.set("value", HtmlText::value(account.name));
    option.set("label", HtmlText::value(account.name));
    option.set("selected", account.name == handoff.assignee);
    assignees.push_back(option);
  }
  page.set("assignees", assignees);
  page.set("handoffNote", HtmlText::lines(handoff.note));
  page.set("caseLink", HtmlText::value(handoff.caseLink));
  page.set("caseLinkShown", handoff.caseLink.starts_with("https://"));
  if (handoff.updated != 0) {
    page.set("handoffUpdated", TicketRecord::utcText(static_cast<std::time_t>(handoff.updated)) +
                                   " by " + HtmlText::value(handoff.updatedBy));
  }
}

std::optional<HandoffStatus> statusNamed(const std::string& name) {
  for (std::size_t i = 0; i < std::size(kStatusNames); ++i) {
    if (name == kStatusNames[i]) return static_cast<HandoffStatus>(i);
  }
  return std::nullopt;
}

bool knownAccount(StaffStore& staff, const std::string& name) {
  for (const StaffAccount& account : staff.accounts()) {
    if (account.name == name && !account.disabled) return true;
  }
  return false;
}

// Applies the form's fields that are present to `handoff`; what is wrong with them, or empty.
std::string changedHandoff(Desk& desk, const DeskRequest& request, TicketHandoff& handoff) {
  constexpr std::array kFields = {"status", "assignee", "note", "case"};
  if (std::none_of(kFields.begin(), kFields.end(),
                   [&request](const char* name) { return request.hasField(name); })) {
    return "Send at least one of status, assignee, note or case.";
  }
  if (request.hasField("status")) {
    const std::optional<HandoffStatus> status = statusNamed(request.field("status"));
    if (!status) return "Choose a status: new, in progress or handled.";
    handoff.status = *status;
  }
  if (request.hasField("assignee")) {
    const std::string assignee = request.field("assignee");
    if (!assignee.empty() && !knownAccount(desk.parts.staff, assignee)) {
      return "The assignee must be a staff account.";
    }
    handoff.assignee = assignee;
  }
  if (request.hasField("case")) {
    const std::string caseLink = std::string(Text::trimBlanks(request.field("case")));
    if (!caseLink.empty() && (!caseLink.starts_with("https://") || !Text::isValidUtf8(caseLink) ||
                              HtmlText::value(caseLink) != caseLink)) {
      return "The help-desk case must be an https:// address.";
    }
    handoff.caseLink = caseLink;
  }
  if (request.hasField("note")) {
    const std::string note = request.field("note");
    if (!Text::isValidUtf8(note)) return "The note is not valid text.";
    handoff.note = note;
  }
  return {};
}

std::string changedFields(const TicketHandoff& before, const TicketHandoff& after) {
  std::string fields;
  const auto add = [&fields](bool changed, std::string_view name) {
    if (changed) fields += (fields.empty() ? "" : ", ") + std::string(name);
  };
  add(before.status != after.status, "status");
  add(before.assignee != after.assignee, "assignee");
  add(before.note != after.note, "note");
  add(before.caseLink != after.caseLink, "case link");
  return fields.empty() ? "nothing changed" : fields;
}

std::string webhookState(WebhookDeliveryState state) {
  switch (state) {
    case WebhookDeliveryState::delivered:
      return "delivered";
    case WebhookDeliveryState::failed:
      return "failed";
    default:
      return "pending";
  }
}

}  // namespace

void ticket(Desk& desk, const DeskRequest& request, httplib::Response& response) {
  const std::optional<std::string> id = pathTicket(desk, request, response);
  if (!id) return;
  data page;
  page.set("title", *id);
  page.set("ticket", *id);
  if (const std::optional<IndexedTicket> found = headline(desk, *id)) setHeadline(page, *found);
  const json facts = recordFacts(desk, *id);
  page.set("reports", crashReports(facts));
  CrashPages::setSymbolication(page, desk, *id);
  const list notes = collectionNotes(facts);
  page.set("hasNotes", !notes.empty());
  page.set("notes", notes);
  const std::shared_ptr<const LocalArchive> archive = desk.localArchive(*id);
  if (const std::optional<std::string> summary =
          archive ? TicketRecord::summaryPage(archive->path()) : std::nullopt) {
    page.set("summaryHtml", SummaryHtml::render(*summary));
  }
  if (const std::optional<ArchiveEntries> entries =
          archive ? ArchiveEntries::open(archive->path()) : std::nullopt) {
    page.set("files", fileRows(*entries));
    if (entries->count() > kListedFiles) {
      page.set("moreFiles", std::to_string(entries->count() - kListedFiles));
    }
  }
  setHandoff(page, desk, *id);
  page.set("webhooks", desk.parts.webhooks != nullptr);
  desk.audit(request, "view", *id, {});
  DeskReply::page(response, request, 200, "ticket", std::move(page));
}

void archiveDownload(Desk& desk, const DeskRequest& request, httplib::Response& response) {
  const std::optional<std::string> id = pathTicket(desk, request, response);
  if (!id) return;
  StoreFailure failure;
  const std::shared_ptr<const LocalArchive> archive = desk.localArchive(*id, failure);
  if (!archive && failure.kind != StoreFailure::Kind::missing) {
    archiveUnavailable(desk, request, response, failure);
    return;
  }
  // The descriptor keeps the bytes readable once a private copy's name is gone.
  auto file = std::make_shared<ScopedFd>(
      archive ? ::open(archive->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
  struct stat info {};
  if (file->get() < 0 || ::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    DeskReply::problem(response, request.session, 404, "No such ticket",
                       "The ticket's archive cannot be read.");
    return;
  }
  desk.audit(request, "download", *id, "archive");
  response.set_header("Content-Disposition", "attachment; filename=\"" + *id + ".zip\"");
  response.set_content_provider(
      static_cast<std::size_t>(info.st_size), "application/zip",
      [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::string piece(std::min(length, kArchivePiece), '\0');
        const ssize_t read =
            ::pread(file->get(), piece.data(), piece.size(), static_cast<off_t>(offset));
        if (read <= 0) return false;
        sink.write(piece.data(), static_cast<std::size_t>(read));
        return true;
      });
}

// A script may send one field alone: a field that is absent keeps its value, one that is
// present but empty clears it (the assignee and the case; the status is never empty).
void changeTicket(Desk& desk, const DeskRequest& request, httplib::Response& response) {
  const std::optional<std::string> id = pathTicket(desk, request, response);
  if (!id) return;
  const TicketHandoff before = desk.parts.staff.handoff(*id);
  TicketHandoff after = before;
  after.ticket = *id;
  const std::string problem = changedHandoff(desk, request, after);
  if (!problem.empty()) {
    DeskReply::problem(response, request.session, 400, "Hand-off not saved", problem);
    return;
  }
  after.updated = request.now;
  after.updatedBy = request.session->account;
  desk.parts.staff.setHandoff(after);
  desk.audit(request, "change", *id, changedFields(before, after));
  DeskReply::redirect(response, "/tickets/" + *id + "#handoff");
}

void webhooks(Desk& desk, const DeskRequest& request, httplib::Response& response) {
  if (desk.parts.webhooks == nullptr) {
    DeskReply::problem(response, request.session, 404, "Not found", "This desk sends no webhooks.");
    return;
  }
  const std::optional<std::string> id = pathTicket(desk, request, response);
  if (!id) return;
  list rows;
  for (const WebhookDelivery& delivery : desk.parts.webhooks->forTicket(*id)) {
    data row;
    row.set("endpoint", HtmlText::value(delivery.endpoint));
    row.set("state", webhookState(delivery.state));
    row.set("attempts", std::to_string(delivery.attempts));
    row.set("lastAttempt",
            delivery.lastAttempt == 0
                ? std::string("not yet")
                : TicketRecord::utcText(static_cast<std::time_t>(delivery.lastAttempt)));
    row.set("nextAttempt",
            delivery.state == WebhookDeliveryState::pending && delivery.nextAttempt != 0
                ? TicketRecord::utcText(static_cast<std::time_t>(delivery.nextAttempt))
                : std::string());
    row.set("result", HtmlText::value(delivery.lastResult));
    rows.push_back(row);
  }
  data page;
  page.set("title", "Webhook deliveries of " + *id);
  page.set("ticket", *id);
  page.set("none", rows.empty());
  page.set("deliveries", rows);
  DeskReply::page(response, request, 200, "webhooks", std::move(page));
}

}  // namespace DeskPages::Handlers
