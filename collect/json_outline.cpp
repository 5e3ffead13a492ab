#include "collect/json_outline.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>

namespace JsonOutline {
namespace {

constexpr std::size_t kFailed = std::string_view::npos;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(std::string_view text, std::size_t at) {
  return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

std::size_t skipDigits(std::string_view text, std::size_t at) {
  while (isDigit(text, at)) ++at;
  return at;
}

// The four hex digits of a \u escape, or nothing.
std::optional<unsigned> hexUnit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

// After the escape that starts at `at` (at the backslash). A high surrogate must be followed by
// an escaped low one, and a low one never stands alone.
std::size_t escapeEnd(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return kFailed;
  const char kind = text[at + 1];
  if (kind != 'u') {
    return std::string_view("\"\\/bfnrt").find(kind) == std::string_view::npos ? kFailed : at + 2;
  }
  const std::optional<unsigned> unit = hexUnit(text, at + 2);
  if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return kFailed;
  if (*unit < 0xD800 || *unit > 0xDBFF) return at + 6;
  if (text.substr(at + 6, 2) != "\\u") return kFailed;
  const std::optional<unsigned> low = hexUnit(text, at + 8);
  return low && *low >= 0xDC00 && *low <= 0xDFFF ? at + 12 : kFailed;
}

// The bytes that end a run of plain characters inside a string: the quote, the backslash and
// the control characters, which must be escaped.
constexpr std::array<bool, 256> kEndsPlainRun = [] {
  std::array<bool, 256> ends{};
  for (std::size_t c = 0; c < 0x20; ++c) ends[c] = true;
  ends['"'] = ends['\\'] = true;
  return ends;
}();

// `at` is at the opening quote.
std::size_t stringEnd(std::string_view text, std::size_t at) {
  ++at;
  while (true) {
    while (at < text.size() && !kEndsPlainRun[static_cast<unsigned char>(text[at])]) ++at;
    if (at >= text.size() || static_cast<unsigned char>(text[at]) < 0x20) return kFailed;
    if (text[at] == '"') return at + 1;
    if ((at = escapeEnd(text, at)) == kFailed) return kFailed;
  }
}

// Whether a number's magnitude is at least 1: its digits before the point, leading zeros aside,
// plus its exponent. The exponent saturates: any long run of digits is far past every bound.
bool isAtLeastOne(std::string_view number) {
  if (number.starts_with('-')) number.remove_prefix(1);
  const std::size_t mantissaEnd = std::min(number.find_first_of("eE"), number.size());
  const std::string_view mantissa = number.substr(0, mantissaEnd);
  const std::string_view whole = mantissa.substr(0, std::min(mantissa.find('.'), mantissa.size()));
  const std::size_t firstDigit = std::min(whole.find_first_not_of('0'), whole.size());
  std::int64_t magnitude = static_cast<std::int64_t>(whole.size() - firstDigit);
  if (magnitude == 0) {
    // 0.000123: the zeros after the point count against it.
    const std::string_view fraction = mantissa.substr(std::min(whole.size() + 1, mantissa.size()));
    magnitude =
        -static_cast<std::int64_t>(std::min(fraction.find_first_not_of('0'), fraction.size()));
  }
  if (mantissaEnd < number.size()) {
    std::string_view exponent = number.substr(mantissaEnd + 1);
    const bool negative = exponent.starts_with('-');
    if (negative || exponent.starts_with('+')) exponent.remove_prefix(1);
    std::int64_t value = 0;
    for (const char digit : exponent)
      value = std::min<std::int64_t>(value * 10 + (digit - '0'), 1'000'000);
    magnitude += negative ? -value : value;
  }
  return magnitude > 0;
}

// The parser turns a number with a fraction or an exponent, or an integer too long for 64 bits,
// into a double, and refuses one that overflows it. An underflow is taken as zero.
bool fitsADouble(std::string_view number) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  return error != std::errc::result_out_of_range || !isAtLeastOne(number);
}

std::size_t numberEnd(std::string_view text, std::size_t at) {
  const std::size_t start = at;
  if (text[at] == '-') ++at;
  if (!isDigit(text, at)) return kFailed;
  at = text[at] == '0' ? at + 1 : skipDigits(text, at);
  bool isFloat = false;
  if (at < text.size() && text[at] == '.') {
    isFloat = true;
    if (!isDigit(text, ++at)) return kFailed;
    at = skipDigits(text, at);
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    isFloat = true;
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!isDigit(text, at)) return kFailed;
    at = skipDigits(text, at);
  }
  const std::string_view number = text.substr(start, at - start);
  // Only a number this long, or with a fraction or exponent, can overflow a double.
  constexpr std::size_t kDigitsThatAlwaysFit = 300;
  if ((isFloat || number.size() > kDigitsThatAlwaysFit) && !fitsADouble(number)) return kFailed;
  return at;
}

std::size_t scalarEnd(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == '"') return stringEnd(text, at);
  if (c == '-' || (c >= '0' && c <= '9')) return numberEnd(text, at);
  for (const std::string_view literal : {"true", "false", "null"}) {
    if (text.substr(at, literal.size()) == literal) return at + literal.size();
  }
  return kFailed;
}

// A key, white space and the colon: where the member's value may start.
std::size_t afterKey(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != '"') return kFailed;
  at = skipSpace(text, stringEnd(text, at));
  if (at >= text.size() || text[at] != ':') return kFailed;
  return at + 1;
}

char closerOf(char opener) {
  return opener == '{' ? '}' : ']';
}

// Where the value starting at `at` (white space allowed before it) ends. Nesting is kept on a
// stack of its own, one byte a level, so that no depth can exhaust the call stack.
std::size_t valueEnd(std::string_view text, std::size_t at) {
  std::string open;
  while (true) {
    at = skipSpace(text, at);
    if (at >= text.size()) return kFailed;
    const char c = text[at];
    if (c == '{' || c == '[') {
      open.push_back(c);
      at = skipSpace(text, at + 1);
      if (at < text.size() && text[at] == closerOf(c)) {
        open.pop_back();
        ++at;
      } else {
        if (c == '{' && (at = afterKey(text, at)) == kFailed) return kFailed;
        continue;
      }
    } else if ((at = scalarEnd(text, at)) == kFailed) {
      return kFailed;
    }
    // A value is complete: close what it completes, or move on to the next one.
    while (!open.empty()) {
      at = skipSpace(text, at);
      if (at >= text.size()) return kFailed;
      if (text[at] == closerOf(open.back())) {
        open.pop_back();
        ++at;
        continue;
      }
      if (text[at] != ',') return kFailed;
      at = skipSpace(text, at + 1);
      if (open.back() == '{' && (at = afterKey(text, at)) == kFailed) return kFailed;
      break;
    }
    if (open.empty()) return at;
  }
}

// The members of the object at `at`, each handed on; where the object ends.
std::size_t objectEnd(std::string_view text, std::size_t at, const MemberVisitor& visitMember) {
  at = skipSpace(text, at + 1);
  if (at < text.size() && text[at] == '}') return at + 1;
  while (true) {
    const std::size_t keyStart = at;
    const std::size_t valueStart = afterKey(text, at);
    if (valueStart == kFailed) return kFailed;
    const std::size_t start = skipSpace(text, valueStart);
    const std::size_t end = valueEnd(text, start);
    if (end == kFailed) return kFailed;
    const std::size_t keyEnd = stringEnd(text, keyStart);
    visitMember(text.substr(keyStart + 1, keyEnd - keyStart - 2), text.substr(start, end - start));
    at = skipSpace(text, end);
    if (at >= text.size()) return kFailed;
    if (text[at] == '}') return at + 1;
    if (text[at] != ',') return kFailed;
    at = skipSpace(text, at + 1);
  }
}

// The bytes a walk over checked JSON stops at: quotes, brackets, and what ends a number or a
// literal.
constexpr std::array<bool, 256> kStopsCheckedWalk = [] {
  std::array<bool, 256> stops{};
  for (const char c : std::string_view("\"{}[],: \t\r\n"))
    stops[static_cast<unsigned char>(c)] = true;
  return stops;
}();

// Where the value at `at` ends, in a text that valueEnd has already accepted: only strings and
// nesting are followed, which is all the walk needs to find the end.
std::size_t checkedValueEnd(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      at = stringEnd(text, at);
    } else if (c == '{' || c == '[') {
      ++depth;
      ++at;
    } else if (c == '}' || c == ']') {
      --depth;
      ++at;
    } else if (c == ',' || c == ':' || isSpace(c)) {
      ++at;
    } else {
      while (at < text.size() && !kStopsCheckedWalk[static_cast<unsigned char>(text[at])]) ++at;
    }
    if (depth == 0) return at;
  }
  return at;
}

}  // namespace

bool readDocument(std::string_view text, const MemberVisitor& visitMember) {
  std::size_t at = 0;
  if (text.starts_with('\xEF')) {
    if (!text.starts_with("\xEF\xBB\xBF")) return false;
    at = 3;
  }
  at = skipSpace(text, at);
  if (at >= text.size()) return false;
  at = text[at] == '{' ? objectEnd(text, at, visitMember) : valueEnd(text, at);
  if (at == kFailed) return false;
  at = skipSpace(text, at);
  // The parser takes a NUL byte for the end of its input, whatever follows.
  return at == text.size() || text[at] == '\0';
}

void forEachElement(std::string_view array,
                    const std::function<bool(std::string_view element)>& visitElement) {
  std::size_t at = skipSpace(array, 1);
  if (at >= array.size() || array[at] == ']') return;
  while (at < array.size()) {
    const std::size_t end = checkedValueEnd(array, at);
    if (!visitElement(array.substr(at, end - at))) return;
    at = skipSpace(array, end);
    if (at >= array.size() || array[at] != ',') return;
    at = skipSpace(array, at + 1);
  }
}

}  // namespace JsonOutline
