#include <charconv>
#include <memory>

#include "base/text.h"
#include "server/desk/archive_entries.h"
#include "server/desk/desk_pages.h"
#include "server/desk/file_lines.h"
#include "server/desk/html_text.h"
#include "server/desk/ticket_lookup.h"

namespace DeskPages::Handlers {
namespace {

using kainjow::mustache::data;
using kainjow::mustache::list;

constexpr std::size_t kPiece = 64 * 1024;

struct OpenEntry {
  std::string ticket;
  std::shared_ptr<const LocalArchive> local;  // the file the entries are read from
  ArchiveEntries archive;
  ArchiveEntry entry;
};

std::optional<std::uint64_t> entryIndex(const std::string& text) {
  std::uint64_t index = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return index;
}

// How the path names the entry: by its index (the links' form), or by its name in the archive.
enum class Address { index, name };

// Whether the path's text can name an entry at all: an index that fits, or a name without NUL
// (no entry's name holds one; "%00" is someone probing).
bool wellFormed(const std::string& text, Address address) {
  return address == Address::index ? entryIndex(text).has_value()
                                   : text.find('\0') == std::string::npos;
}

std::optional<ArchiveEntry> addressed(const ArchiveEntries& archive, const std::string& text,
                                      Address address) {
  return address == Address::index ? archive.entry(*entryIndex(text)) : archive.named(text);
}

// The ticket and entry the path names, or a 400 or 404 page and nothing.
std::optional<OpenEntry> pathEntry(const Desk& desk, const DeskRequest& request,
                                   httplib::Response& response, Address address) {
  const TicketLookup lookup = lookUpTicket(request.captured.at(0));
  const std::string& text = request.captured.at(1);
  if (lookup.kind != TicketLookup::Kind::ticket || !wellFormed(text, address)) {
    DeskReply::problem(response, request.session, 400, "Not a file of a ticket",
                       "The address does not name a ticket and a file of it.");
    return std::nullopt;
  }
  std::shared_ptr<const LocalArchive> local = desk.localArchive(lookup.ticket);
  std::optional<ArchiveEntries> archive =
      local ? ArchiveEntries::open(local->path()) : std::optional<ArchiveEntries>();
  std::optional<ArchiveEntry> entry =
      archive ? addressed(*archive, text, address) : std::optional<ArchiveEntry>();
  if (!entry || entry->directory) {
    DeskReply::problem(response, request.session, 404, "No such file",
                       "The ticket has no file at this address.");
    return std::nullopt;
  }
  return OpenEntry{lookup.ticket, std::move(local), std::move(*archive), std::move(*entry)};
}

// A name a browser may save the download under: the entry's last component, letters, digits,
// dot, dash and underscore only.
std::string downloadName(const std::string& name) {
  std::string_view last = name;
  if (const std::size_t slash = last.find_last_of('/'); slash != std::string_view::npos) {
    last.remove_prefix(slash + 1);
  }
  std::string safe;
  for (const char c : last.substr(0, 100)) {
    const bool plain =
        std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
    safe += plain ? c : '_';
  }
  if (safe.empty() || safe.front() == '.') safe.insert(0, "file");
  return safe;
}

void showFile(Desk& desk, const DeskRequest& request, httplib::Response& response,
              const OpenEntry& open) {
  const std::optional<std::size_t> number = pageNumber(request.field("page"));
  std::optional<ArchiveEntries::Stream> stream = open.archive.stream(open.entry.index);
  if (!number || !stream) {
    DeskReply::problem(response, request.session, !number ? 400 : 404, "Cannot show the file",
                       !number ? "The page number is not one." : "The file cannot be read.");
    return;
  }
  const FileLines::Page lines = FileLines::read(*stream, *number);
  data page;
  const std::string name = HtmlText::value(open.entry.name);
  page.set("title", name);
  page.set("ticket", open.ticket);
  page.set("name", name);
  page.set("index", std::to_string(open.entry.index));
  page.set("size", std::to_string(open.entry.size));
  list rows;
  for (const FileLines::Line& line : lines.lines) {
    data row;
    row.set("number", std::to_string(line.number));
    row.set("text", line.text);
    row.set("cut", line.cut);
    rows.push_back(row);
  }
  page.set("lines", rows);
  page.set("page", std::to_string(*number));
  page.set("unreadable", lines.unreadable);
  page.set("scanLimit", lines.scanLimitReached);
  const std::string base =
      "/tickets/" + open.ticket + "/files/" + std::to_string(open.entry.index) + "?page=";
  if (*number > 1) page.set("previous", base + std::to_string(*number - 1));
  if (lines.more) page.set("next", base + std::to_string(*number + 1));
  desk.audit(request, "view", open.ticket, "file " + name);
  DeskReply::page(response, request, 200, "file", std::move(page));
}

void sendFile(Desk& desk, const DeskRequest& request, httplib::Response& response,
              const OpenEntry& open) {
  std::optional<ArchiveEntries::Stream> opened = open.archive.stream(open.entry.index);
  if (!opened) {
    DeskReply::problem(response, request.session, 404, "No such file", "The file cannot be read.");
    return;
  }
  desk.audit(request, "download", open.ticket, "file " + HtmlText::value(open.entry.name));
  response.set_header("Content-Disposition",
                      "attachment; filename=\"" + downloadName(open.entry.name) + "\"");
  auto stream = std::make_shared<ArchiveEntries::Stream>(std::move(*opened));
  // Chunked: the central directory's size is the archive's word, not a promise.
  response.set_chunked_content_provider(
      "application/octet-stream",
      [stream, local = open.local](std::size_t /*offset*/, httplib::DataSink& sink) {
        std::string piece(kPiece, '\0');
        const std::int64_t read = stream->read(piece.data(), piece.size());
        if (read < 0) return false;
        if (read == 0) {
          sink.done();
          return true;
        }
        sink.write(piece.data(), static_cast<std::size_t>(read));
        return true;
      });
}

// Shown, or with download=1 sent as an attachment: a query field, because a last segment
// "download" could be part of an entry's name.
void showOrSend(Desk& desk, const DeskRequest& request, httplib::Response& response,
                Address address) {
  std::optional<OpenEntry> open = pathEntry(desk, request, response, address);
  if (!open) return;
  if (request.field("download") == "1") {
    sendFile(desk, request, response, *open);
  } else {
    showFile(desk, request, response, *open);
  }
}

}  // namespace

void fileView(Desk& desk, const DeskRequest& request, httplib::Response& response) {
  showOrSend(desk, request, response, Address::index);
}

void fileDownload(Desk& desk, const DeskRequest& request, httplib::Response& response) {
  std::optional<OpenEntry> open = pathEntry(desk, request, response, Address::index);
  if (open) sendFile(desk, request, response, *open);
}

void namedFile(Desk& desk, const DeskRequest& request, httplib::Response& response) {
  showOrSend(desk, request, response, Address::name);
}

}  // namespace DeskPages::Handlers
