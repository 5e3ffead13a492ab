#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The one part of a multipart/form-data body that an upload carries, read as the body streams
// in: the part's bytes go to the sink as they arrive, in the pieces they arrived in, and nothing
// of the body is held beyond one part head and a delimiter's length. A part head holds a
// Content-Disposition (form-data, with name, filename and filename* parameters) and a
// Content-Type at most; any other header, a second part or a body that ends before the closing
// delimiter is refused. See docs/ingest-speed.md for why the server reads the body itself.
class MultipartPartReader {
 public:
  enum class Outcome {
    reading,      // more of the body is expected
    complete,     // the one part, named as expected, up to the closing delimiter
    malformed,    // no delimiter where one must be, a head not as above or too long, truncated
    wrongPart,    // a part of another field name, or a second part
    noPart,       // the closing delimiter before any part
    sinkRefused,  // the sink would take no more
  };
  // Takes the next bytes of the part; false stops the reading.
  using Sink = std::function<bool(std::string_view bytes)>;

  // The longest part head (its lines with their line breaks), and the longest preamble before
  // the first delimiter.
  static constexpr std::size_t kHeadLimit = 8192;

  // `boundary` as multipartBoundary() gives it (not empty).
  MultipartPartReader(std::string_view boundary, std::string fieldName, Sink sink);
  MultipartPartReader(const MultipartPartReader&) = delete;
  MultipartPartReader& operator=(const MultipartPartReader&) = delete;

  // The next piece of the body, of any size; false once the body can no longer be complete.
  bool feed(std::string_view piece);
  // The body has ended: complete, or why not.
  Outcome finish();

 private:
  enum class State { preamble, afterDelimiter, head, body, afterClose, epilogue };

  std::string_view step(std::string_view piece);
  std::string_view scan(std::string_view piece);
  std::string_view readAfterDelimiter(std::string_view piece);
  std::string_view readHead(std::string_view piece);
  std::string_view readAfterClose(std::string_view piece);
  bool emit(std::string_view bytes);
  std::size_t find(std::string_view haystack) const;
  void delimiterFound();
  void fail(Outcome outcome) { outcome_ = outcome; }

  std::string delimiter_;  // CRLF "--" boundary
  std::string fieldName_;
  Sink sink_;
  State state_ = State::preamble;
  Outcome outcome_ = Outcome::reading;
  bool partSeen_ = false;
  std::size_t preambleBytes_ = 0;
  // Scanning: the last bytes seen that a delimiter may begin with, fewer than its length.
  std::string carry_;
  std::string joint_;
  // Otherwise: the part head, or the two bytes that follow a delimiter.
  std::string pending_;
};

// Whether the Content-Type is multipart/form-data, in any case, with or without parameters.
bool isMultipartFormData(std::string_view contentType);

// The boundary parameter of a multipart/form-data Content-Type (quoted or not, 1 to 70
// characters, no control characters); nullopt when the type is another or the boundary missing,
// empty, too long or given twice.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// The field name a part head's Content-Disposition gives, empty when it gives none; nullopt
// when the head breaks the rules above.
std::optional<std::string> partFieldName(std::string_view head);
