#include "server/symbols/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

namespace {

// Plain printable ASCII is written as it is; anything else (a quote, a backslash, a control
// character, UTF-8 that may be invalid) is escaped by the library, so that no escaping rule
// of ours can differ from what readers of the dump expect.
// A table rather than four comparisons a byte: file paths make up most of a result's bytes.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> table{};
  for (std::size_t byte = 0x20; byte < 0x80; ++byte) table[byte] = byte != '"' && byte != '\\';
  return table;
}();

bool plain(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return kPlain[static_cast<unsigned char>(c)]; });
}

}  // namespace

JsonText::JsonText(std::size_t expectedSize) {
  text_.reserve(expectedSize);
}

// A value or key follows an opening bracket or a key without a comma; what ends a value
// ('"', a digit, 'e' of true/false, '}' or ']') never looks like one of those.
void JsonText::separate() {
  if (text_.empty()) return;
  const char last = text_.back();
  if (last != '{' && last != '[' && last != ':') text_ += ',';
}

JsonText& JsonText::beginObject() {
  separate();
  text_ += '{';
  return *this;
}

JsonText& JsonText::endObject() {
  text_ += '}';
  return *this;
}

JsonText& JsonText::beginArray() {
  separate();
  text_ += '[';
  return *this;
}

JsonText& JsonText::endArray() {
  text_ += ']';
  return *this;
}

JsonText& JsonText::key(std::string_view name) {
  separate();
  if (plain(name)) {
    text_ += '"';
    text_ += name;
    text_ += "\":";
  } else {
    text_ += nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text_ += ':';
  }
  return *this;
}

JsonText& JsonText::string(std::string_view value) {
  separate();
  if (plain(value)) {
    const std::size_t at = text_.size();
    text_.resize(at + value.size() + 2);
    text_[at] = '"';
    value.copy(text_.data() + at + 1, value.size());
    text_[at + value.size() + 1] = '"';
  } else {
    text_ += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return *this;
}

JsonText& JsonText::number(std::uint64_t value) {
  separate();
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  text_.append(digits, written.ptr);
  return *this;
}

JsonText& JsonText::number(std::int64_t value) {
  separate();
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  text_.append(digits, written.ptr);
  return *this;
}

JsonText& JsonText::boolean(bool value) {
  separate();
  text_ += value ? "true" : "false";
  return *this;
}

std::string JsonText::take() {
  return std::exchange(text_, std::string());
}
