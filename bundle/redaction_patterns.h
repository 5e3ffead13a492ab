#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What redaction looks for: every spelling under which macOS and the logs we collect write the
// user's home folder and names, and what may stand next to each for it to count as the user's.
//
// Spellings. The home folder as it is, as JSON writes it ("\/Users\/jo", crash reports do), and
// percent-encoded as URLs write it, with its slashes kept ("file:///Users/Jo%20Smith") or encoded
// too ("%2FUsers%2Fjo"), in upper- and lower-case hexadecimal. Each name and the home folder in
// their composed (NFC) and decomposed (NFD) forms: the password database holds names composed,
// while macOS keeps file names decomposed. Names are compared case for case.
//
// Names. The whole full name, each part of it (split at spaces and hyphens: "Bruno" and "Rossi"
// of "Bruno Rossi", since macOS names devices "Bruno’s AirPods Pro") and the account name. Parts
// and names shorter than three characters are left alone: they occur inside too many words.
//
// Word boundaries. The characters that join a name into a longer word are letters, combining
// marks and digits (any script). A name stands as a word when neither neighbour joins it, so
// possessives ("Bruno’s", "Bruno's") and path components ("/Volumes/x/jo/") count. A short name
// (fewer than six characters) or a common word must also stand apart from identifiers: a ".",
// "_" or "-" between it and a letter or digit makes it part of a dotted, snake or kebab name
// ("com.apple.audio.IOThread", "audio_unit", "core-audio"), which is never replaced, while a
// sentence's full stop ("as audio.") and a path component between slashes still are. The home
// folder may follow anything but must end where a file name ends: "/Users/jo" is not in
// "/Users/joe".
namespace Redaction {

enum class Boundary {
  homeFolder,  // anything before; after it, nothing that continues a file name
  word,        // no letter, mark or digit on either side
  standalone,  // a word that is not part of a dotted, snake or kebab identifier either
};

struct Pattern {
  std::string text;
  Boundary boundary;
  bool isHomeFolder;  // replaced by "~"; a name by the user placeholder
};

// The home folder's spellings; none for "/" or a relative path, which would garble the evidence.
std::vector<Pattern> homeFolderPatterns(std::string_view homeFolder);

// The full name's spellings, whole and part by part; the account name's. None for a name too
// short to replace.
std::vector<Pattern> fullNamePatterns(std::string_view fullName);
std::vector<Pattern> accountNamePatterns(std::string_view accountName);

// True when text[at, at + length) stands alone as the boundary asks, judged by the characters
// next to it in `text`; the ends of `text` count as boundaries.
bool standsAlone(std::string_view text, std::size_t at, std::size_t length, Boundary boundary);

}  // namespace Redaction
