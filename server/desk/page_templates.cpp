#include "server/desk/page_templates.h"

#include <stdexcept>

#include "server/desk/desk_assets.h"

namespace PageTemplates {
namespace {

std::string templateText(std::string_view name) {
  const std::optional<std::string_view> text = asset(std::string(name) + ".mustache");
  if (!text) throw std::logic_error("no desk template " + std::string(name));
  return std::string(*text);
}

std::string renderTemplate(const std::string& text, const Data& data) {
  kainjow::mustache::mustache compiled(text);
  if (!compiled.is_valid()) throw std::logic_error("desk template: " + compiled.error_message());
  return compiled.render(data);
}

}  // namespace

std::string render(std::string_view name, Data page) {
  const std::string body = templateText(name);
  page.set("body", kainjow::mustache::partial([body] { return body; }));
  return renderTemplate(templateText("layout"), page);
}

std::optional<std::string_view> asset(std::string_view fileName) {
  const auto& assets = DeskAssets::all();
  const auto found = assets.find(fileName);
  if (found == assets.end()) return std::nullopt;
  return found->second;
}

}  // namespace PageTemplates
