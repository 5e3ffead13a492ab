#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "collect/result.h"

// Every file, folder and clock access of the collectors, the bundle writer and the upload client
// goes through here. Paths are plain UTF-8 texts, joined by the callers with no normalisation.
namespace FileAccess {

using TimePoint = std::chrono::system_clock::time_point;

// A property list's root dictionary: each key maps to its text value, or to nothing when the
// value is of another kind (number, date, array, ...).
using PropertyList = std::map<std::string, std::optional<std::string>>;

// The current user's home folder without a trailing slash: $HOME, else the password database.
std::string homeFolder();

// True when anything (file, folder, device, ...) exists at the path, following links.
bool exists(const std::string& path);

// The entry names of one folder, hidden ones included, in the file system's order. Nothing on
// any error, including a path that is not a folder.
std::optional<std::vector<std::string>> listFolder(const std::string& path);

// The last modification time, or nothing when the attributes cannot be read.
std::optional<TimePoint> modificationDate(const std::string& path);

// The whole file, only when it is a regular file that holds valid UTF-8. FIFOs, sockets,
// devices and folders count as unreadable and never block the caller.
std::optional<std::string> readText(const std::string& path);

// The whole file's bytes (regular files only), or the error that stopped the read.
Result<std::string> readBytes(const std::string& path);

// The root dictionary of an XML or binary property list; nothing when the file is missing,
// unreadable, not a property list, or its root is not a dictionary.
std::optional<PropertyList> readPropertyList(const std::string& path);

// A fresh private folder (mode 0700) under $TMPDIR or /tmp. A predictable name in a shared
// temporary folder would let another local user plant a link there.
Result<std::string> makeTemporaryFolder();

// Creates the folder and any missing parents; an existing folder is success.
std::error_code createFolder(const std::string& path);

// Writes the bytes to an auxiliary file in the same folder, then renames it over the target:
// a reader sees the old file, or the new one complete, never half of it.
std::error_code writeAtomically(const std::string& path, std::string_view bytes);

// The permissions a file created now would get from open(): 0666 less the process's umask.
// Files written under a temporary name are created private and given these once complete.
unsigned int newFileMode();

// Removes the item and everything inside it.
std::error_code remove(const std::string& path);

// The wall-clock time, read at each call.
TimePoint now();

// The user's desktop folder: XDG_DESKTOP_DIR from user-dirs.dirs, else ~/Desktop. Not created.
std::string desktopFolder();

}  // namespace FileAccess
