#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Compact JSON appended straight to a string, for results that are written far more often than
// they are read: building a document only to serialise and free it was most of a ticket's
// symbolication (docs/symbolication.md). The text is what nlohmann's compact dump of the same
// document gives, so the caller writes each object's keys in sorted order, as its std::map
// holds them. Never fails; the caller keeps objects and arrays balanced.
class JsonText {
 public:
  // `expectedSize`: room made at once, so that a large result is not copied as it grows.
  explicit JsonText(std::size_t expectedSize = 0);

  JsonText& beginObject();
  JsonText& endObject();
  JsonText& beginArray();
  JsonText& endArray();
  JsonText& key(std::string_view name);
  // Invalid UTF-8 becomes U+FFFD, as the dump's `replace` handler writes it.
  JsonText& string(std::string_view value);
  JsonText& number(std::uint64_t value);
  JsonText& number(std::int64_t value);
  JsonText& boolean(bool value);

  // The text so far; the writer is empty after it.
  std::string take();

 private:
  void separate();

  std::string text_{};
};
