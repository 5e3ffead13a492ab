#include "server/desk/summary_html.h"

#include <md4c.h>

#include <array>
#include <cctype>
#include <vector>

#include "base/text.h"
#include "server/desk/html_text.h"

// md4c's own HTML renderer has no say over link destinations and always writes <img>: the
// desk walks md4c's parse itself so that neither reaches the page.
namespace SummaryHtml {
namespace {

struct Output {
  std::string html;
  int imageDepth = 0;  // inside an image, text is its alt text
  std::vector<bool> linkKept;
};

std::string attribute(const MD_ATTRIBUTE& attribute) {
  return {attribute.text, attribute.size};
}

bool allowedDestination(std::string_view destination) {
  constexpr std::array kSchemes = {"http://", "https://", "mailto:"};
  for (const std::string_view scheme : kSchemes) {
    if (destination.size() <= scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(destination[i])) == scheme[i];
    }
    if (same) return true;
  }
  return false;
}

std::string_view blockTag(MD_BLOCKTYPE type, void* detail) {
  switch (type) {
    case MD_BLOCK_QUOTE:
      return "blockquote";
    case MD_BLOCK_UL:
      return "ul";
    case MD_BLOCK_OL:
      return "ol";
    case MD_BLOCK_LI:
      return "li";
    case MD_BLOCK_H: {
      static constexpr std::array kHeadings = {"h1", "h2", "h3", "h4", "h5", "h6"};
      const unsigned level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
      return kHeadings.at(level >= 1 && level <= 6 ? level - 1 : 5);
    }
    case MD_BLOCK_CODE:
      return "pre";
    case MD_BLOCK_P:
      return "p";
    case MD_BLOCK_TABLE:
      return "table";
    case MD_BLOCK_THEAD:
      return "thead";
    case MD_BLOCK_TBODY:
      return "tbody";
    case MD_BLOCK_TR:
      return "tr";
    case MD_BLOCK_TH:
      return "th";
    case MD_BLOCK_TD:
      return "td";
    default:
      return {};
  }
}

int enterBlock(MD_BLOCKTYPE type, void* detail, void* context) {
  auto& out = *static_cast<Output*>(context);
  if (type == MD_BLOCK_HR) {
    out.html += "<hr>\n";
    return 0;
  }
  const std::string_view tag = blockTag(type, detail);
  if (tag.empty()) return 0;
  out.html += "<" + std::string(tag) + ">";
  if (type == MD_BLOCK_CODE) out.html += "<code>";
  return 0;
}

int leaveBlock(MD_BLOCKTYPE type, void* detail, void* context) {
  auto& out = *static_cast<Output*>(context);
  const std::string_view tag = blockTag(type, detail);
  if (tag.empty()) return 0;
  if (type == MD_BLOCK_CODE) out.html += "</code>";
  out.html += "</" + std::string(tag) + ">\n";
  return 0;
}

std::string_view spanTag(MD_SPANTYPE type) {
  switch (type) {
    case MD_SPAN_EM:
      return "em";
    case MD_SPAN_STRONG:
      return "strong";
    case MD_SPAN_CODE:
      return "code";
    case MD_SPAN_DEL:
      return "del";
    default:
      return {};
  }
}

int enterSpan(MD_SPANTYPE type, void* detail, void* context) {
  auto& out = *static_cast<Output*>(context);
  if (type == MD_SPAN_IMG) {
    if (out.imageDepth++ == 0) out.html += "<span class=\"image-alt\">[image: ";
    return 0;
  }
  if (out.imageDepth > 0) return 0;
  if (type == MD_SPAN_A) {
    const std::string href = attribute(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
    const bool kept = allowedDestination(href);
    out.linkKept.push_back(kept);
    if (kept) out.html += "<a href=\"" + HtmlText::escape(href) + "\" rel=\"noreferrer\">";
    return 0;
  }
  if (const std::string_view tag = spanTag(type); !tag.empty()) {
    out.html += "<" + std::string(tag) + ">";
  }
  return 0;
}

int leaveSpan(MD_SPANTYPE type, void* /*detail*/, void* context) {
  auto& out = *static_cast<Output*>(context);
  if (type == MD_SPAN_IMG) {
    if (--out.imageDepth == 0) out.html += "]</span>";
    return 0;
  }
  if (out.imageDepth > 0) return 0;
  if (type == MD_SPAN_A) {
    if (!out.linkKept.empty() && out.linkKept.back()) out.html += "</a>";
    if (!out.linkKept.empty()) out.linkKept.pop_back();
    return 0;
  }
  if (const std::string_view tag = spanTag(type); !tag.empty()) {
    out.html += "</" + std::string(tag) + ">";
  }
  return 0;
}

int text(MD_TEXTTYPE type, const MD_CHAR* characters, MD_SIZE size, void* context) {
  auto& out = *static_cast<Output*>(context);
  switch (type) {
    case MD_TEXT_BR:
      out.html += out.imageDepth > 0 ? " " : "<br>\n";
      break;
    case MD_TEXT_SOFTBR:
      out.html += out.imageDepth > 0 ? " " : "\n";
      break;
    case MD_TEXT_NULLCHAR:
      out.html += "\xEF\xBF\xBD";
      break;
    default:
      // Entities too are shown as typed: a decoded one could spell markup or a scheme.
      out.html += HtmlText::escape({characters, size});
  }
  return 0;
}

}  // namespace

std::string render(std::string_view markdown) {
  const std::string shown = Text::printableLines(markdown);
  Output out;
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_FLAG_NOHTML | MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH;
  parser.enter_block = enterBlock;
  parser.leave_block = leaveBlock;
  parser.enter_span = enterSpan;
  parser.leave_span = leaveSpan;
  parser.text = text;
  if (md_parse(shown.data(), static_cast<MD_SIZE>(shown.size()), &parser, &out) != 0) {
    return "<pre>" + HtmlText::escape(shown) + "</pre>";
  }
  return out.html;
}

}  // namespace SummaryHtml
