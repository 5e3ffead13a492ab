#include "base/terminal_text.h"

#include <cstdio>

#include "base/text.h"

namespace TerminalText {
namespace {

// A terminal keeps the line and paragraph separators on the line: only these steer it.
bool drivesTheTerminal(char32_t c) {
  return Text::isControlCharacter(c) || Text::isBidiControl(c);
}

std::string escapeOf(char32_t c) {
  char text[16];
  if (c < 0x80) {
    std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(c));
  } else {
    std::snprintf(text, sizeof text, "\\u{%04X}", static_cast<unsigned>(c));
  }
  return text;
}

}  // namespace

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t c = 0;
    const std::size_t n = Text::characterAt(text, at, c);
    if (n == 0) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "\\x%02X", static_cast<unsigned char>(text[at]));
      out += byte;
      ++at;
      continue;
    }
    if (c == '\\') {
      out += "\\\\";
    } else if (drivesTheTerminal(c)) {
      out += escapeOf(c);
    } else {
      out.append(text.substr(at, n));
    }
    at += n;
  }
  return out;
}

std::string escapedLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Text::forEachLine(text, [&out](std::string_view line) {
    out += escaped(line);
    out += '\n';
    return true;
  });
  out.pop_back();  // forEachLine gives one line more than the text has line breaks
  return out;
}

}  // namespace TerminalText
