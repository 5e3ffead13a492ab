#include "server/desk/desk.h"

#include <cctype>
#include <charconv>

#include "server/desk/html_text.h"

std::string DeskRequest::field(const std::string& name) const {
  return http.has_param(name) ? http.get_param_value(name) : std::string();
}

bool DeskRequest::hasField(const std::string& name) const {
  return http.has_param(name);
}

void Desk::audit(const DeskRequest& request, std::string action, std::string ticket,
                 std::string detail) const {
  parts.staff.record({.at = request.now,
                      .account = request.session ? request.session->account : std::string(),
                      .action = std::move(action),
                      .ticket = std::move(ticket),
                      .detail = std::move(detail),
                      .address = request.http.remote_addr});
}

StoreOutcome Desk::archiveKept(const std::string& ticket) const {
  if (settings.archives) return settings.archives->exists(ticket + ".zip");
  return folderStorage(settings.dataFolder)->exists(ticket + ".zip");
}

std::shared_ptr<const LocalArchive> Desk::localArchive(const std::string& ticket,
                                                       StoreFailure& failure) const {
  const std::unique_ptr<ArchiveStorage> folder =
      settings.archives ? nullptr : folderStorage(settings.dataFolder);
  ArchiveStorage& archives = settings.archives ? *settings.archives : *folder;
  std::optional<LocalArchive> local = archives.localCopy(ticket + ".zip", scratchFolder(), failure);
  if (!local) return nullptr;
  return std::make_shared<const LocalArchive>(std::move(*local));
}

std::shared_ptr<const LocalArchive> Desk::localArchive(const std::string& ticket) const {
  StoreFailure ignored;
  return localArchive(ticket, ignored);
}

namespace DeskReply {
namespace {

void signedIn(PageTemplates::Data& data, const std::optional<StaffSession>& session) {
  if (!session) return;
  data.set("account", HtmlText::value(session->account));
  data.set("csrf", session->csrfToken);
}

}  // namespace

void page(httplib::Response& response, const DeskRequest& request, int status,
          std::string_view name, PageTemplates::Data data) {
  signedIn(data, request.session);
  response.status = status;
  response.set_content(PageTemplates::render(name, std::move(data)), "text/html; charset=utf-8");
}

void problem(httplib::Response& response, const std::optional<StaffSession>& session, int status,
             std::string_view title, std::string_view message) {
  PageTemplates::Data data;
  data.set("title", std::string(title));
  data.set("message", std::string(message));
  data.set("status", std::to_string(status));
  signedIn(data, session);
  response.status = status;
  response.set_content(PageTemplates::render("problem", std::move(data)),
                       "text/html; charset=utf-8");
}

void redirect(httplib::Response& response, const std::string& location) {
  response.status = 303;
  response.set_header("Location", location);
}

}  // namespace DeskReply

std::string queryEncoded(std::string_view value) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::optional<std::size_t> pageNumber(const std::string& field) {
  // Far past any real page, small enough that page times size cannot overflow.
  constexpr std::size_t kMostPage = 1'000'000;
  if (field.empty()) return 1;
  std::size_t page = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), page);
  if (error != std::errc() || end != field.data() + field.size() || page == 0 || page > kMostPage) {
    return std::nullopt;
  }
  return page;
}
