#pragma once

#include <string>
#include <string_view>

// A bundle's SUMMARY.md as HTML for the ticket page. The page is hostile: raw HTML is not
// recognised, every text is escaped, a link keeps its destination only when it is http, https
// or mailto (else it is shown as its text), and an image is never loaded: it is shown as its
// alt text. Invalid UTF-8, control and bidirectional characters are made visible first.
namespace SummaryHtml {

std::string render(std::string_view markdown);

}  // namespace SummaryHtml
