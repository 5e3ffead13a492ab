#pragma once

#include <map>
#include <string>

// What the command-line tests read back from a run: the archive's files and the printed lines.

// Every file entry of the archive by name, read with libzip with its consistency checks; empty
// when the archive cannot be opened.
std::map<std::string, std::string> readArchive(const std::string& path);

// The rest of the line that starts with `prefix` ("Ticket: ", "Archive: "), or empty.
std::string lineAfter(const std::string& text, const std::string& prefix);
