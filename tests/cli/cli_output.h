#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// What the command-line tests read back from a run: the archive's files and the printed lines.

// Every file entry of the archive by name, read with libzip with its consistency checks; empty
// when the archive cannot be opened.
std::map<std::string, std::string> readArchive(const std::string& path);

// The rest of the line that starts with `prefix` ("Ticket: ", "Archive: "), or empty.
std::string lineAfter(const std::string& text, const std::string& prefix);

// Text of `size` printable ASCII characters that deflate cannot shrink much, so that an archive
// holding it is about as large.
std::string printableNoise(std::size_t size, unsigned seed);

// The names in a folder that start with `prefix` and hold `part`; empty when the folder is missing.
std::vector<std::string> namesIn(const std::string& folder, const std::string& prefix,
                                 const std::string& part = "");
