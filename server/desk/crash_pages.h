#pragma once

#include <kainjow/mustache.hpp>
#include <string>

#include "server/desk/desk.h"

// The crash groups' pages: the list of groups, biggest first, and one group with its reports.
namespace DeskPages::Handlers {

void crashList(Desk& desk, const DeskRequest& request, httplib::Response& response);
void crashGroup(Desk& desk, const DeskRequest& request, httplib::Response& response);

}  // namespace DeskPages::Handlers

namespace CrashPages {

// What the ticket page shows of the ticket's stored symbolication: "symbolication" (true when
// there is a result), "symbolicatedAt" and "symbolicatedReports", each report with its group
// link and its threads' frames.
void setSymbolication(kainjow::mustache::data& page, const Desk& desk, const std::string& ticket);

}  // namespace CrashPages
