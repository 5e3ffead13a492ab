#include "server/index/fts_query.h"

#include <algorithm>
#include <cctype>

#include "server/index/bounded_text.h"

namespace FtsQuery {
namespace {

// A search box's worth; more words only slow a search that nothing would match.
constexpr std::size_t kTypedLimit = 256;
constexpr std::size_t kWordLimit = 16;

// The tokenizer splits at ASCII punctuation and keeps every other character, so a word of
// punctuation alone would be an empty phrase.
bool holdsToken(std::string_view word) {
  for (const char c : word) {
    if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
      return true;
    }
  }
  return false;
}

std::string quoted(std::string_view word) {
  std::string out = "\"";
  for (const char c : word) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::vector<std::string> words(std::string_view typed) {
  const std::string text = BoundedText::line(typed, kTypedLimit);
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < text.size() && found.size() < kWordLimit) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string_view word = std::string_view(text).substr(start, end - start);
    at = end;
    if (holdsToken(word)) found.emplace_back(word);
  }
  return found;
}

std::string allWords(std::string_view typed) {
  std::string query;
  for (const std::string& word : words(typed)) {
    if (!query.empty()) query += ' ';
    query += quoted(word);
  }
  return query;
}

}  // namespace FtsQuery
