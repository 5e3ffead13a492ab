#pragma once

#include <string>
#include <string_view>

// The rule for printing text that someone else wrote (a server's answer, an uploaded archive) on
// a terminal, shared by the client and the ingest server.
namespace TerminalText {

// The text with everything that could drive a terminal made visible: C0 controls, DEL and bytes
// that are not UTF-8 as \xNN, C1 controls and the bidirectional marks and overrides (U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069) as \u{NNNN}, and the backslash doubled so that an
// escape in the text cannot pass for one of ours. A server's answer printed this way can neither
// move the cursor nor reverse what follows it.
std::string escaped(std::string_view text);

// The same for a page of several lines: each "\n" stays a line break, everything else (a CR
// among it) is escaped as above.
std::string escapedLines(std::string_view text);

}  // namespace TerminalText
