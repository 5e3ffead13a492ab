#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collect/collected_data.h"

// Removes the user's identity from a bundle's texts: the home folder's path becomes "~", the
// account name and the full name become "<user>". Applied to every text and every raw log alike,
// so that one person reads the same everywhere.
namespace Redaction {

struct Identity {
  std::string homeFolder;
  std::string accountName{};
  std::string fullName{};  // empty when the system gives none
};

// The current user: the home folder as the collectors saw it, the password database's account
// name and the full name of its GECOS field (up to the first comma).
Identity currentIdentity();

// One person's replacements, longest first, ready to apply to many texts. A home folder that is
// "/" or relative, and a name shorter than three characters, are left alone: replacing them
// everywhere would garble the evidence itself.
class Rules {
 public:
  explicit Rules(const Identity& identity);

  // The text with every occurrence replaced; unchanged when nothing matches.
  std::string apply(std::string_view text) const;
  void applyInPlace(std::string& text) const;

  // The longest text replaced: what a reader in windows must keep back to see every match whole.
  std::size_t longestPattern() const;

  // What was replaced, for the summary: e.g. "home folder as ~, account name as <user>".
  std::string description() const;

 private:
  struct Rule {
    std::string from;
    std::string_view to;
    std::string_view what;
  };
  std::vector<Rule> rules_;
};

// A copy of the record with the rules applied to every text it holds, raw logs and their names
// included, and a note that says redaction was applied.
CollectedData redact(const CollectedData& data, const Rules& rules);

}  // namespace Redaction
