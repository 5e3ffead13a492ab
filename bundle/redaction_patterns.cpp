/*
 * Produces the spellings to search for and decides whether a found one counts as the user's. The
 * pattern functions normalise a name or path with utf8proc in composed and decomposed form, add
 * the escaped variants and drop duplicates. Each pattern carries the Boundary that standsAlone
 * later applies to the characters beside a match. That check reads at most one character, or a
 * connector and the character beyond it, on either side, so a caller working on part of a text
 * must supply those bytes.
 */
#include "bundle/redaction_patterns.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace Redaction {
namespace {

// Shorter names occur inside ordinary words and hexadecimal numbers.
constexpr std::size_t kShortestName = 3;
// Most names shorter than this are English words or first names that identifiers also hold
// ("audio", "music", "admin").
constexpr std::size_t kShortName = 6;
// Longer account names that are words found inside the identifiers of audio and system logs.
constexpr std::array<std::string_view, 24> kCommonWords = {
    "client",   "composer", "daemon",    "default", "device",   "driver",  "engine", "engineer",
    "helper",   "library",  "master",    "mixing",  "musician", "output",  "player", "plugin",
    "producer", "record",   "recording", "sample",  "server",   "session", "studio", "system"};

// Only A to Z are folded, which is enough for the ASCII words in kCommonWords. The sizes are
// compared first because std::equal reads b for the whole length of a.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// Counts the bytes that are not UTF-8 continuation bytes, so composed "José" is 4 characters
// although it takes 5 bytes. A combining mark counts as a character of its own.
std::size_t characterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// "Bruno" has 5 characters and must stand apart from identifiers, as must "Studio", which is long
// enough but a common word. "Alessia" only has to be a whole word.
Boundary boundaryOfName(std::string_view name) {
  const bool common =
      std::any_of(kCommonWords.begin(), kCommonWords.end(),
                  [&](std::string_view word) { return equalIgnoringAsciiCase(name, word); });
  return common || characterCount(name) < kShortName ? Boundary::standalone : Boundary::word;
}

// The text in one normalisation form; the text itself when it is not valid UTF-8.
std::string normalized(std::string_view text, utf8proc_option_t form) {
  // utf8proc allocates the result with malloc, hence the std::free deleter. The pointer stays null
  // on an error, which free accepts, and a negative length is the error code.
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | form));
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  if (length < 0) return std::string(text);
  return {reinterpret_cast<const char*>(out), static_cast<std::size_t>(length)};
}

std::string jsonEscaped(std::string_view path) {
  std::string out;
  for (const char c : path) c == '/' ? out.append("\\/") : out.append(1, c);
  return out;
}

// Percent-encoding as URLs write it: the unreserved characters of RFC 3986 kept, and the slash
// when asked.
std::string percentEncoded(std::string_view text, bool keepSlashes, const char* digits) {
  std::string out;
  for (const char c : text) {
    // As a signed char, a byte above 0x7F would be negative and index before the digits. Encoding
    // goes byte by byte: "é" is C3 A9 and becomes "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alphanumeric || c == '-' || c == '.' || c == '_' || c == '~' || (keepSlashes && c == '/')) {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
  return out;
}

constexpr const char* kUpperHex = "0123456789ABCDEF";
constexpr const char* kLowerHex = "0123456789abcdef";
constexpr std::array<utf8proc_option_t, 2> kForms = {UTF8PROC_COMPOSE, UTF8PROC_DECOMPOSE};

// Many spellings coincide: of the twelve made for "/Users/jo", four remain, namely the plain path,
// the JSON form and the fully encoded one in upper and lower case.
void addUnique(std::vector<Pattern>& patterns, Pattern pattern) {
  const bool known = std::any_of(patterns.begin(), patterns.end(),
                                 [&](const Pattern& p) { return p.text == pattern.text; });
  if (!known) patterns.push_back(std::move(pattern));
}

void addName(std::vector<Pattern>& patterns, std::string_view name) {
  if (characterCount(name) < kShortestName) return;
  // Decided once from the name as given, so an encoded spelling keeps its strict boundary: "José"
  // is short, though "Jos%C3%A9" has nine characters.
  const Boundary boundary = boundaryOfName(name);
  for (const utf8proc_option_t form : kForms) {
    const std::string spelling = normalized(name, form);
    for (const std::string& text : {spelling, percentEncoded(spelling, false, kUpperHex),
                                    percentEncoded(spelling, false, kLowerHex)}) {
      addUnique(patterns, {text, boundary, false});
    }
  }
}

// Classifies a neighbour: -1 stands for the end of the text or a byte that is not UTF-8.
bool joinsWord(utf8proc_int32_t c) {
  if (c < 0) return false;
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool isConnector(utf8proc_int32_t c) {
  return c == '.' || c == '_' || c == '-';
}

// Gives -1 at or past the end, so standsAlone can ask for the character after a connector without
// checking that there is one.
utf8proc_int32_t characterAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return -1;
  utf8proc_int32_t c = -1;
  const utf8proc_ssize_t length = utf8proc_iterate(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
      static_cast<utf8proc_ssize_t>(std::min<std::size_t>(4, text.size() - at)), &c);
  return length > 0 ? c : -1;
}

// The character that ends just before `at`.
utf8proc_int32_t characterBefore(std::string_view text, std::size_t at) {
  constexpr std::size_t kLongestCharacter = 4;
  for (std::size_t back = 1; back <= kLongestCharacter && back <= at; ++back) {
    // Steps back over continuation bytes to the lead byte. For "é" the byte A9 is skipped and
    // decoding starts at C3.
    if ((static_cast<unsigned char>(text[at - back]) & 0xC0) == 0x80) continue;
    utf8proc_int32_t c = -1;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at - back),
                         static_cast<utf8proc_ssize_t>(back), &c);
    // The decoded character must end exactly at `at`. An "a" followed by a stray continuation byte
    // decodes as one byte where two were stepped over, so the neighbour counts as invalid.
    return length == static_cast<utf8proc_ssize_t>(back) ? c : -1;
  }
  return -1;
}

}  // namespace

std::vector<Pattern> homeFolderPatterns(std::string_view homeFolder) {
  std::vector<Pattern> patterns;
  // The size test rules out "/" itself, which would otherwise match every slash that passes the
  // boundary check.
  if (!homeFolder.starts_with('/') || homeFolder.size() < 2) return patterns;
  for (const utf8proc_option_t form : kForms) {
    const std::string path = normalized(homeFolder, form);
    for (const std::string& text :
         {path, jsonEscaped(path), percentEncoded(path, true, kUpperHex),
          percentEncoded(path, true, kLowerHex), percentEncoded(path, false, kUpperHex),
          percentEncoded(path, false, kLowerHex)}) {
      addUnique(patterns, {text, Boundary::homeFolder, true});
    }
  }
  return patterns;
}

std::vector<Pattern> fullNamePatterns(std::string_view fullName) {
  std::vector<Pattern> patterns;
  addName(patterns, fullName);
  // Without a further separator the end is the size of the name, and start then passes it and ends
  // the loop. "Anna-Maria de Rossi" yields "Anna", "Maria" and "Rossi": addName drops "de" as too
  // short, and likewise the empty part between two separators. A name of one part repeats the
  // whole and is not added twice.
  for (std::size_t start = 0; start < fullName.size();) {
    const std::size_t end = std::min(fullName.find_first_of(" -", start), fullName.size());
    addName(patterns, fullName.substr(start, end - start));
    start = end + 1;
  }
  return patterns;
}

std::vector<Pattern> accountNamePatterns(std::string_view accountName) {
  std::vector<Pattern> patterns;
  addName(patterns, accountName);
  return patterns;
}

// The home folder skips the left side but follows the strict rule on the right: "/Users/jo" is
// refused in "/Users/jo-old" and "/Users/jo.bak", yet accepted in "/Users/jo/Music" and before a
// full stop that ends a sentence.
bool standsAlone(std::string_view text, std::size_t at, std::size_t length, Boundary boundary) {
  const bool apartFromIdentifiers = boundary != Boundary::word;
  if (boundary != Boundary::homeFolder) {
    const utf8proc_int32_t before = characterBefore(text, at);
    if (joinsWord(before)) return false;
    // A connector is one byte long, so at - 1 is where it begins and the character before it is
    // the one that matters: in "my_jane" the "y" makes "jane" part of an identifier.
    if (apartFromIdentifiers && isConnector(before) && joinsWord(characterBefore(text, at - 1))) {
      return false;
    }
  }
  const std::size_t end = at + length;
  const utf8proc_int32_t after = characterAt(text, end);
  if (joinsWord(after)) return false;
  return !(apartFromIdentifiers && isConnector(after) && joinsWord(characterAt(text, end + 1)));
}

}  // namespace Redaction
