#pragma once

#include <kainjow/mustache.hpp>
#include <optional>
#include <string>
#include <string_view>

// The desk's pages: a template of server/desk/templates inside the layout, filled with a plain
// value. The engine escapes every value; only the summary's rendering (SummaryHtml) is placed
// unescaped, by the ticket template alone.
namespace PageTemplates {

using Data = kainjow::mustache::data;

// The page `name` ("ticket" for ticket.mustache) in the layout. `page` holds the page's values
// and the layout's: "title", and "account" and "csrf" when signed in.
std::string render(std::string_view name, Data page);

// A static asset ("desk.css") by its file name.
std::optional<std::string_view> asset(std::string_view fileName);

}  // namespace PageTemplates
