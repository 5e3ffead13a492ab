#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bundle/redaction_patterns.h"
#include "collect/collected_data.h"

// Removes the user's identity from a bundle's texts: the home folder's path becomes "~", the
// account name, the full name and each part of it become "<user>" (in file names "_user_": "<"
// and ">" are not allowed in Windows file names). Applied to every text and every raw log alike,
// so that one person reads the same everywhere. redaction_patterns.h says which spellings are
// looked for and where a name counts as one.
namespace Redaction {

struct Identity {
  std::string homeFolder;
  std::string accountName{};
  std::string fullName{};  // empty when the system gives none
};

// The current user: the home folder as the collectors saw it, the password database's account
// name and the full name of its GECOS field (up to the first comma).
Identity currentIdentity();

// One person's spellings, ready to apply to many texts in one pass each. A home folder that is
// "/" or relative, and a name shorter than three characters, are left alone: replacing them
// everywhere would garble the evidence itself.
class Rules {
 public:
  explicit Rules(const Identity& identity);

  // The text with every occurrence replaced; unchanged when nothing matches.
  std::string apply(std::string_view text) const;
  void applyInPlace(std::string& text) const;
  // The same for a name that becomes a file's name: the user as "_user_".
  void applyToFileName(std::string& name) const;

  // For a text read a window at a time: appends to `out` text[start, end) with the occurrences
  // that begin there replaced, and returns where that stopped: `end`, or the end of an occurrence
  // that runs past it. The bytes around the range are read only to see an occurrence whole and
  // its neighbours, so a reader must keep contextBytes() before `start` and hold back
  // longestPattern() + contextBytes() after `end` until the text's end.
  std::size_t applyPart(std::string_view text, std::size_t start, std::size_t end,
                        std::string& out) const;

  // The longest text replaced.
  std::size_t longestPattern() const { return longest_; }
  // What deciding a boundary reads beyond an occurrence, on either side.
  static constexpr std::size_t contextBytes() { return 8; }

  // What was replaced, for the summary: e.g. "home folder as ~, account name as <user>".
  std::string description() const { return description_; }

 private:
  // The patterns that start with one search key, longest first: the key is searched for once
  // and each pattern tried where it is found.
  struct Group {
    std::string key;
    std::vector<Pattern> patterns;
  };
  struct Replaced {
    std::size_t end;
    bool changed;
  };
  Replaced replace(std::string_view text, std::size_t start, std::size_t end, std::string_view user,
                   std::string& out) const;
  void applyInPlace(std::string& text, std::string_view user) const;

  std::vector<Group> groups_;
  std::size_t longest_ = 0;
  std::string description_;
};

// A copy of the record with the rules applied to every text it holds, raw logs and their names
// included, and a note that says redaction was applied.
CollectedData redact(const CollectedData& data, const Rules& rules);

}  // namespace Redaction
