#pragma once

#include "server/desk/desk.h"

// The page handlers the routes table names. Each builds a plain value and hands it to its
// template; none writes HTML itself.
namespace DeskPages::Handlers {

void home(Desk& desk, const DeskRequest& request, httplib::Response& response);
void styleSheet(Desk& desk, const DeskRequest& request, httplib::Response& response);
void signInForm(Desk& desk, const DeskRequest& request, httplib::Response& response);
void signIn(Desk& desk, const DeskRequest& request, httplib::Response& response);
void signOutForm(Desk& desk, const DeskRequest& request, httplib::Response& response);
void signOut(Desk& desk, const DeskRequest& request, httplib::Response& response);
void ticketList(Desk& desk, const DeskRequest& request, httplib::Response& response);
void find(Desk& desk, const DeskRequest& request, httplib::Response& response);
void auditLog(Desk& desk, const DeskRequest& request, httplib::Response& response);

// ticket_pages.cpp
void ticket(Desk& desk, const DeskRequest& request, httplib::Response& response);
void archiveDownload(Desk& desk, const DeskRequest& request, httplib::Response& response);
void changeTicket(Desk& desk, const DeskRequest& request, httplib::Response& response);
void webhooks(Desk& desk, const DeskRequest& request, httplib::Response& response);

// file_pages.cpp
void fileView(Desk& desk, const DeskRequest& request, httplib::Response& response);
void fileDownload(Desk& desk, const DeskRequest& request, httplib::Response& response);
// The entry named by the rest of the path, percent-decoded once, matched exactly.
void namedFile(Desk& desk, const DeskRequest& request, httplib::Response& response);

}  // namespace DeskPages::Handlers
