#include "server/desk/html_text.h"

#include "base/text.h"

namespace HtmlText {

std::string value(std::string_view text) {
  return Text::printableName(text);
}

std::string lines(std::string_view text) {
  return Text::printableLines(text);
}

std::string line(std::string_view text) {
  return Text::printableLine(text);
}

std::string escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace HtmlText
