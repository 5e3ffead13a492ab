/*
 * Rewrites text for display on a terminal: control and text-direction characters become visible
 * escapes, backslashes are doubled, and other valid UTF-8 passes unchanged.
 */
#include "upload/terminal_text.h"

#include <utf8proc.h>

#include <cstdio>

namespace TerminalText {
namespace {

bool drivesTheTerminal(utf8proc_int32_t c) {
  // C0 controls, DEL and C1 controls, then the direction marks, embeddings, overrides and isolates
  // that can reorder a line.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string escapeOf(utf8proc_int32_t c) {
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
    utf8proc_int32_t c = 0;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
    const utf8proc_ssize_t n =
        utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    // Invalid UTF-8 costs one byte only, so decoding resumes at the very next one.
    if (n <= 0) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "\\x%02X", static_cast<unsigned char>(text[at]));
      out += byte;
      ++at;
      continue;
    }
    // Without doubling, a typed \x1B would look the same as an escaped ESC byte.
    if (c == '\\') {
      out += "\\\\";
    } else if (drivesTheTerminal(c)) {
      out += escapeOf(c);
    } else {
      out.append(text.substr(at, static_cast<std::size_t>(n)));
    }
    at += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace TerminalText
