#pragma once

#include <string>
#include <string_view>

// Text from a bundle, made fit for a page. The templates escape what they are given; these
// first make it valid UTF-8 whose control and bidirectional characters are shown as escapes
// (the base library's printable rules), so that a value can neither hide nor reverse what
// follows it on the page.
namespace HtmlText {

// A value on one line.
std::string value(std::string_view text);

// A text whose line breaks are its own (the user's note).
std::string lines(std::string_view text);

// A line of a file, its tabs kept.
std::string line(std::string_view text);

// The one escape for HTML the desk writes itself (the summary's rendering): &, <, >, " and '
// become entities. For text and attribute values alike.
std::string escape(std::string_view text);

}  // namespace HtmlText
