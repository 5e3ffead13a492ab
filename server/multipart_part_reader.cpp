#include "server/multipart_part_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::size_t kBoundaryLimit = 70;

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

struct Parameter {
  std::string_view name;
  std::string_view value;
};

// The parameters after a media type or disposition type: `; name=value` or `; name="value"`,
// each value taken as it is (no escapes). Consumes `text`; nullopt on a parameter it cannot read.
std::optional<Parameter> nextParameter(std::string_view& text) {
  text = trimmed(text);
  if (text.empty() || text.front() != ';') return std::nullopt;
  text = trimmed(text.substr(1));
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  Parameter parameter{trimmed(text.substr(0, equals)), {}};
  text = trimmed(text.substr(equals + 1));
  if (!text.empty() && text.front() == '"') {
    const std::size_t close = text.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    parameter.value = text.substr(1, close - 1);
    text = text.substr(close + 1);
  } else {
    const std::size_t end = std::min(text.find(';'), text.size());
    parameter.value = trimmed(text.substr(0, end));
    text = text.substr(end);
    if (parameter.value.empty()) return std::nullopt;
  }
  if (parameter.name.empty()) return std::nullopt;
  return parameter;
}

// Whether `text` starts with the type `name` (any case), followed by its end or a parameter.
bool startsWithType(std::string_view& text, std::string_view name) {
  text = trimmed(text);
  if (text.size() < name.size() || !equalIgnoringCase(text.substr(0, name.size()), name)) {
    return false;
  }
  text.remove_prefix(name.size());
  text = trimmed(text);
  return text.empty() || text.front() == ';';
}

bool isBoundaryText(std::string_view boundary) {
  return !boundary.empty() && boundary.size() <= kBoundaryLimit && boundary.back() != ' ' &&
         std::none_of(boundary.begin(), boundary.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F;
         });
}

// The field name a Content-Disposition value gives, empty when none; nullopt when it is not
// form-data or a parameter is unknown, unreadable or given twice.
std::optional<std::string> dispositionName(std::string_view value) {
  if (!startsWithType(value, "form-data")) return std::nullopt;
  std::optional<std::string_view> name;
  bool fileName = false;
  bool extendedFileName = false;
  // Each turn consumes at least the ';' that starts a parameter.
  while (!trimmed(value).empty()) {
    const std::optional<Parameter> parameter = nextParameter(value);
    if (!parameter) return std::nullopt;
    bool* seen = nullptr;
    if (equalIgnoringCase(parameter->name, "name")) {
      if (name) return std::nullopt;
      name = parameter->value;
      continue;
    }
    if (equalIgnoringCase(parameter->name, "filename")) seen = &fileName;
    if (equalIgnoringCase(parameter->name, "filename*")) seen = &extendedFileName;
    if (seen == nullptr || *seen) return std::nullopt;
    *seen = true;
  }
  return std::string(name.value_or(std::string_view()));
}

}  // namespace

bool isMultipartFormData(std::string_view contentType) {
  return startsWithType(contentType, "multipart/form-data");
}

std::optional<std::string> multipartBoundary(std::string_view contentType) {
  if (!startsWithType(contentType, "multipart/form-data")) return std::nullopt;
  std::optional<std::string> boundary;
  // Each turn consumes at least the ';' that starts a parameter.
  while (!trimmed(contentType).empty()) {
    const std::optional<Parameter> parameter = nextParameter(contentType);
    if (!parameter) return std::nullopt;
    if (!equalIgnoringCase(parameter->name, "boundary")) continue;
    if (boundary || !isBoundaryText(parameter->value)) return std::nullopt;
    boundary = std::string(parameter->value);
  }
  return boundary;
}

std::optional<std::string> partFieldName(std::string_view head) {
  std::optional<std::string> name;
  // Each turn consumes one line of the head.
  while (!head.empty()) {
    const std::size_t end = std::min(head.find(kCrlf), head.size());
    const std::string_view line = head.substr(0, end);
    head = head.substr(std::min(end + kCrlf.size(), head.size()));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.find_first_of("\r\n") != std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view field = line.substr(0, colon);
    if (equalIgnoringCase(field, "Content-Type")) continue;
    if (!equalIgnoringCase(field, "Content-Disposition") || name) return std::nullopt;
    name = dispositionName(line.substr(colon + 1));
    if (!name) return std::nullopt;
  }
  return name.value_or(std::string());
}

MultipartPartReader::MultipartPartReader(std::string_view boundary, std::string fieldName,
                                         Sink sink)
    : delimiter_("\r\n--" + std::string(boundary)),
      fieldName_(std::move(fieldName)),
      sink_(std::move(sink)),
      // The first delimiter may open the body, without the line break before the others.
      carry_(kCrlf) {}

bool MultipartPartReader::feed(std::string_view piece) {
  // Each step consumes at least one byte or ends the reading.
  while (!piece.empty() && outcome_ == Outcome::reading) piece = step(piece);
  return outcome_ == Outcome::reading;
}

MultipartPartReader::Outcome MultipartPartReader::finish() {
  if (outcome_ != Outcome::reading) return outcome_;
  const bool closed =
      state_ == State::epilogue || (state_ == State::afterClose && pending_.empty());
  fail(closed ? Outcome::complete : Outcome::malformed);
  return outcome_;
}

std::string_view MultipartPartReader::step(std::string_view piece) {
  switch (state_) {
    case State::preamble:
    case State::body:
      return scan(piece);
    case State::afterDelimiter:
      return readAfterDelimiter(piece);
    case State::head:
      return readHead(piece);
    case State::afterClose:
      return readAfterClose(piece);
    case State::epilogue:
      return {};
  }
  return {};
}

// Every delimiter starts with a carriage return, a byte that archive data holds once in 256 or
// so: memchr runs to each at memory speed. memmem took three times as long with the one-letter
// boundaries that clients send (docs/ingest-speed.md).
std::size_t MultipartPartReader::find(std::string_view haystack) const {
  const std::size_t length = delimiter_.size();
  const char* const begin = haystack.data();
  const char* const end = begin + haystack.size();
  // Each turn moves past at least one carriage return.
  for (const char* at = begin; end - at >= static_cast<std::ptrdiff_t>(length); ++at) {
    at = static_cast<const char*>(std::memchr(at, '\r', static_cast<std::size_t>(end - at)));
    if (at == nullptr || end - at < static_cast<std::ptrdiff_t>(length)) break;
    if (std::memcmp(at, delimiter_.data(), length) == 0)
      return static_cast<std::size_t>(at - begin);
  }
  return std::string_view::npos;
}

// Passes on what comes before the next delimiter and returns what follows it. The last bytes
// of a piece, too few to hold a whole delimiter, wait in carry_ for the next piece: a delimiter
// split between two pieces is found in carry_ joined with the start of the next.
std::string_view MultipartPartReader::scan(std::string_view piece) {
  const std::size_t keep = delimiter_.size() - 1;
  if (!carry_.empty()) {
    joint_.assign(carry_).append(piece.substr(0, keep));
    if (const std::size_t at = find(joint_); at != std::string_view::npos) {
      const std::size_t used = at + delimiter_.size() - carry_.size();
      if (!emit(std::string_view(joint_).substr(0, at))) return {};
      carry_.clear();
      delimiterFound();
      return piece.substr(used);
    }
    if (piece.size() < keep) {
      // The whole piece is in the joint: all but its last bytes can go.
      const std::size_t tail = std::min(joint_.size(), keep);
      if (!emit(std::string_view(joint_).substr(0, joint_.size() - tail))) return {};
      carry_.assign(joint_, joint_.size() - tail);
      return {};
    }
    if (!emit(carry_)) return {};
    carry_.clear();
  }
  if (const std::size_t at = find(piece); at != std::string_view::npos) {
    if (!emit(piece.substr(0, at))) return {};
    delimiterFound();
    return piece.substr(at + delimiter_.size());
  }
  const std::size_t tail = std::min(piece.size(), keep);
  if (!emit(piece.substr(0, piece.size() - tail))) return {};
  carry_.assign(piece.substr(piece.size() - tail));
  return {};
}

bool MultipartPartReader::emit(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (state_ == State::preamble) {
    preambleBytes_ += bytes.size();
    if (preambleBytes_ > kHeadLimit) fail(Outcome::malformed);
  } else if (!sink_(bytes)) {
    fail(Outcome::sinkRefused);
  }
  return outcome_ == Outcome::reading;
}

void MultipartPartReader::delimiterFound() {
  state_ = State::afterDelimiter;
  pending_.clear();
}

// "--" closes the body; a line break opens a part, which is refused when it is not the first.
std::string_view MultipartPartReader::readAfterDelimiter(std::string_view piece) {
  const std::size_t take = std::min(piece.size(), 2 - pending_.size());
  pending_.append(piece.substr(0, take));
  piece.remove_prefix(take);
  if (pending_.size() < 2) return piece;
  if (pending_ == "--") {
    if (!partSeen_) fail(Outcome::noPart);
    state_ = State::afterClose;
  } else if (pending_ == kCrlf) {
    if (partSeen_) fail(Outcome::wrongPart);
    state_ = State::head;
  } else {
    fail(Outcome::malformed);
  }
  pending_.clear();
  return piece;
}

std::string_view MultipartPartReader::readHead(std::string_view piece) {
  const std::size_t before = pending_.size();
  // The head's lines with their line breaks, then the empty line.
  const std::size_t most = kHeadLimit + kCrlf.size();
  pending_.append(piece.substr(0, most - std::min(before, most)));
  // A head of no lines ends at once; any other at its empty line.
  const std::size_t end = pending_.starts_with(kCrlf) ? 0 : pending_.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (pending_.size() >= most) fail(Outcome::malformed);
    return piece.substr(pending_.size() - before);
  }
  const std::size_t bodyStart = end == 0 ? kCrlf.size() : end + 4;
  const std::optional<std::string> name = partFieldName(std::string_view(pending_).substr(0, end));
  if (!name) {
    fail(Outcome::malformed);
  } else if (*name != fieldName_) {
    fail(Outcome::wrongPart);
  }
  partSeen_ = true;
  state_ = State::body;
  const std::string_view rest = piece.substr(bodyStart - before);
  pending_.clear();
  return rest;
}

// The closing delimiter ends the body, or a line break and an epilogue that is ignored.
std::string_view MultipartPartReader::readAfterClose(std::string_view piece) {
  const std::size_t take = std::min(piece.size(), 2 - pending_.size());
  pending_.append(piece.substr(0, take));
  piece.remove_prefix(take);
  if (pending_.size() < 2) return piece;
  if (pending_ == kCrlf) {
    state_ = State::epilogue;
  } else {
    fail(Outcome::malformed);
  }
  return {};
}
