#pragma once

#include <map>
#include <string_view>

// The desk's templates and style sheet, compiled into the binary from server/desk/templates.
namespace DeskAssets {

// Every asset by its file name ("ticket.mustache", "desk.css").
const std::map<std::string_view, std::string_view>& all();

}  // namespace DeskAssets
