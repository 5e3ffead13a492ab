#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text rules shared by the collectors and the summary page. Texts are UTF-8 throughout.
namespace Text {

// Strict validation: overlongs, surrogates, code points above U+10FFFF, truncated sequences and
// stray continuation bytes all fail. Never repairs.
bool isValidUtf8(std::string_view bytes);

// True when every byte is below 0x80: the text is ASCII, and so one character per byte.
bool isAscii(std::string_view text);

// Trims Unicode white space and line breaks from both ends: the space separators (Zs),
// U+0009 to U+000D, U+0085, U+2028 and U+2029. Expects valid UTF-8.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// The same white space trimmed from one end only.
std::string_view trimLeadingWhitespaceAndNewlines(std::string_view text);
std::string_view trimTrailingWhitespaceAndNewlines(std::string_view text);

// Trims blanks only: the space separators (Zs) and the horizontal tab, never a line break.
std::string_view trimBlanks(std::string_view text);

// True when the text is empty after trimBlanks.
inline bool isBlank(std::string_view text) {
  return trimBlanks(text).empty();
}

// The code point of the well-formed character that starts at text[at], and its length in bytes;
// 0 (and no code point) when no whole character starts there.
std::size_t characterAt(std::string_view text, std::size_t at, char32_t& codePoint);

// The length of bytes without a final character that was cut short: a last lead byte followed
// by fewer continuation bytes than it announces is left out. Any other fault stays inside, for
// validation to find.
std::size_t endOfWholeCharacters(std::string_view bytes);

// The longest start of the text of at most maxBytes bytes that does not end inside a character.
std::string_view prefixOfWholeCharacters(std::string_view text, std::size_t maxBytes);

// What text from outside must never carry as it is, wherever it is shown, since it could start a
// line of its own, steer a terminal or reorder what follows it on screen. Each target's rule
// (printableName and its shapes below for the bundle, TerminalText for a terminal) escapes these.
// The control characters: C0, DEL and C1.
bool isControlCharacter(char32_t c);
// The bidirectional marks, embeddings, overrides and isolates (U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069).
bool isBidiControl(char32_t c);

// The rule for a text from outside (a file or folder name, a version from a property list, a
// field of a crash report, a line of a log) as the bundle's text files show it: always valid UTF-8,
// whatever its bytes. Each byte that is not part of valid UTF-8 becomes U+FFFD; control characters
// (C0, DEL, C1), the line and paragraph separators and the bidirectional marks, embeddings,
// overrides and isolates (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) are written as
// escapes ("\n", "\t", "\r", "\x1b", "\u2028", "\u202e"), so that the text can neither start a
// line or a heading of its own, nor steer a terminal, nor reverse what follows it. Everything
// else, backslashes included, comes back unchanged, so that showing a shown text again the same
// way changes nothing.
// Three shapes of the one rule:

// A single value, on one line; a tab is escaped too.
std::string printableName(std::string_view name);

// A line quoted from a log or a report, on one line; its tabs are kept for their layout.
std::string printableLine(std::string_view line);

// A text whose line breaks are its own, such as the user's note: line feeds and tabs are kept.
std::string printableLines(std::string_view text);

// printableName, or `whenEmpty` for an empty text (a value the record does not know).
std::string printableNameOr(std::string_view name, std::string_view whenEmpty);

// The summary page's rule for a line quoted from a log or a command's output: printableLine, and a
// backslash (Markdown's own escape) before a "#", "`", "~" or "<" that would open a block (a
// heading, a code fence, an HTML block), so that a quoted line can neither add a section nor
// hide the ones after it.
std::string markdownLine(std::string_view line);

// At most `limit` bytes of a text received from a client, for a log line: control bytes (C0 and
// DEL) become '?' so that the text cannot break the line or steer a terminal.
std::string printablePrefix(std::string_view text, std::size_t limit);

// The bytes as lower-case hexadecimal digits, two per byte.
std::string hexadecimal(std::string_view bytes);

// ASCII case-insensitive search, for texts too large to lower-case in a copy (a crash report,
// its image list): other bytes, UTF-8 included, compare exactly.
inline char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// True when lowerNeedle (lower-case) stands in text at `at`, its letters in either case.
bool equalsNoCaseAt(std::string_view text, std::size_t at, std::string_view lowerNeedle);

// True when test(at) holds at some place of the letter lowerLetter, in either case: each place is
// found at memchr speed, in order. A search for several words can pivot on a letter they share.
template <class Test>
bool anyPlaceOfLetterNoCase(std::string_view text, char lowerLetter, Test&& test) {
  const char upperLetter = lowerLetter >= 'a' && lowerLetter <= 'z'
                               ? static_cast<char>(lowerLetter - ('a' - 'A'))
                               : lowerLetter;
  std::size_t lower = text.find(lowerLetter);
  std::size_t upper = upperLetter == lowerLetter ? std::string_view::npos : text.find(upperLetter);
  while (lower != std::string_view::npos || upper != std::string_view::npos) {
    const bool takeLower = lower < upper;
    const std::size_t at = takeLower ? lower : upper;
    if (test(at)) return true;
    if (takeLower) {
      lower = text.find(lowerLetter, at + 1);
    } else {
      upper = text.find(upperLetter, at + 1);
    }
  }
  return false;
}

// True when text contains lowerNeedle (lower-case), its ASCII letters in either case.
bool containsNoCase(std::string_view text, std::string_view lowerNeedle);

// Calls visit(line) for every line of text cut at "\n" only: an empty text is one empty line and
// a final "\n" yields a last, empty line. The callback returns false to stop early.
template <class Visit>
void forEachLine(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      visit(text.substr(start));
      return;
    }
    if (!visit(text.substr(start, end - start))) return;
    start = end + 1;
  }
}

}  // namespace Text
