#include "server/multipart_part_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Outcome = MultipartPartReader::Outcome;

// What one reading of a body gave: the outcome and the bytes the sink took.
struct Read {
  Outcome outcome = Outcome::reading;
  std::string part;
};

// Feeds `body` cut at each of `cuts` (ascending offsets), then ends it.
Read readCut(const std::string& body, const std::vector<std::size_t>& cuts,
             std::size_t sinkLimit = std::string::npos) {
  Read read;
  MultipartPartReader reader("QuorvelBoundary0f", "file", [&](std::string_view bytes) {
    read.part.append(bytes);
    return read.part.size() <= sinkLimit;
  });
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    if (!reader.feed(std::string_view(body).substr(from, cut - from))) break;
    from = cut;
  }
  reader.feed(std::string_view(body).substr(from));
  read.outcome = reader.finish();
  return read;
}

// Every way of cutting the body in two and in three pieces, and byte by byte: a delimiter, a
// head or the bytes after a delimiter split between pieces must read as when whole.
std::vector<std::vector<std::size_t>> everyCut(std::size_t size) {
  std::vector<std::vector<std::size_t>> cuts{{}};
  std::vector<std::size_t> eachByte;
  for (std::size_t a = 1; a < size; ++a) {
    eachByte.push_back(a);
    cuts.push_back({a});
    for (std::size_t b = a + 1; b < size; ++b) cuts.push_back({a, b});
  }
  cuts.push_back(eachByte);
  return cuts;
}

const std::string kDelimiter = "--QuorvelBoundary0f";

std::string part(const std::string& head, const std::string& content) {
  return kDelimiter + "\r\n" + head + "\r\n" + content + "\r\n";
}

// The part exactly as the upload client frames it.
std::string clientPart(const std::string& content) {
  return part(
      "Content-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n"
      "Content-Type: application/zip\r\n",
      content);
}

const std::string kClose = kDelimiter + "--\r\n";

TEST(MultipartPartReaderTest, ReadsThePartWhereverTheBodyIsCut) {
  // Contents that hold what a delimiter starts with, or all of one but its last byte.
  const std::string nearMisses = "PK\r\n--QuorvelBoundary0\r\n-QuorvelBoundary0f--\r\r\n--Q";
  const struct {
    const char* name;
    std::string body;
    std::string part;
  } cases[] = {
      {"as the client sends it", clientPart("PK\x03\x04zip") + kClose, "PK\x03\x04zip"},
      {"near misses of the delimiter", clientPart(nearMisses) + kClose, nearMisses},
      {"an empty part", clientPart("") + kClose, ""},
      {"a preamble and an epilogue", "ignored\r\n" + clientPart("x") + kClose + "also ignored",
       "x"},
      {"no line break after the close", clientPart("x") + kDelimiter + "--", "x"},
      {"header names in any case, a bare name",
       part("content-disposition: FORM-DATA; name=file\r\n", "x") + kClose, "x"},
      {"filename* and no Content-Type",
       part("Content-Disposition: form-data; filename*=UTF-8''a.zip; name=\"file\"\r\n", "x") +
           kClose,
       "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& cuts : everyCut(c.body.size())) {
      const Read read = readCut(c.body, cuts);
      ASSERT_EQ(read.outcome, Outcome::complete) << cuts.size() << " cuts from " << cuts.front();
      ASSERT_EQ(read.part, c.part) << cuts.size() << " cuts from " << cuts.front();
    }
  }
}

TEST(MultipartPartReaderTest, RefusesMalformedBodiesWhereverTheyAreCut) {
  const std::string good = clientPart("PK\x03\x04zip");
  const std::string other =
      part("Content-Disposition: form-data; name=\"other\"; filename=\"a.zip\"\r\n", "x");
  const struct {
    const char* name;
    std::string body;
    Outcome outcome;
  } cases[] = {
      {"the boundary in the Content-Type only",
       "--Other\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nx\r\n--Other--\r\n",
       Outcome::malformed},
      {"empty", "", Outcome::malformed},
      {"a second part of the same name", good + good + kClose, Outcome::wrongPart},
      {"a second part of another name", good + other + kClose, Outcome::wrongPart},
      {"another field name", other + kClose, Outcome::wrongPart},
      {"no Content-Disposition", part("Content-Type: application/zip\r\n", "x") + kClose,
       Outcome::wrongPart},
      {"no header at all", part("", "x") + kClose, Outcome::wrongPart},
      {"a header besides the two",
       part("Content-Disposition: form-data; name=\"file\"\r\nX-Extra: 1\r\n", "x") + kClose,
       Outcome::malformed},
      {"the name given twice",
       part("Content-Disposition: form-data; name=\"file\"; name=\"other\"\r\n", "x") + kClose,
       Outcome::malformed},
      {"not form-data", part("Content-Disposition: attachment; name=\"file\"\r\n", "x") + kClose,
       Outcome::malformed},
      {"a head line without a colon",
       part("Content-Disposition: form-data; name=\"file\"\r\nno colon\r\n", "x") + kClose,
       Outcome::malformed},
      {"cut in the head", good.substr(0, 40), Outcome::malformed},
      {"cut in the content", good.substr(0, good.size() - 3), Outcome::malformed},
      {"cut after the part's delimiter", good + kDelimiter, Outcome::malformed},
      {"cut in the close", good + kDelimiter + "-", Outcome::malformed},
      {"other bytes after the delimiter", good + kDelimiter + "xx\r\n", Outcome::malformed},
      {"other bytes after the close", good + kDelimiter + "--xx", Outcome::malformed},
      // Read as a preamble up to the close: no part ever began.
      {"a first delimiter glued to the preamble", "x" + good + kClose, Outcome::noPart},
      {"the close before any part", kClose, Outcome::noPart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& cuts : everyCut(c.body.size())) {
      ASSERT_EQ(readCut(c.body, cuts).outcome, c.outcome) << cuts.size() << " cuts";
    }
  }
}

TEST(MultipartPartReaderTest, BoundsTheHeadAndThePreamble) {
  const std::size_t limit = MultipartPartReader::kHeadLimit;
  const std::string disposition = "Content-Disposition: form-data; name=\"file\"";
  // A head of exactly the limit, padded in its one parameter, and one byte more.
  const std::string atLimit =
      disposition + "; filename=\"" + std::string(limit - disposition.size() - 15, 'a') + "\"\r\n";
  ASSERT_EQ(atLimit.size(), limit);
  const std::string overLimit =
      disposition + "; filename=\"" + std::string(limit - disposition.size() - 14, 'a') + "\"\r\n";
  const struct {
    const char* name;
    std::string body;
    Outcome outcome;
  } cases[] = {
      {"a head at the limit", part(atLimit, "x") + kClose, Outcome::complete},
      {"a head over it", part(overLimit, "x") + kClose, Outcome::malformed},
      {"a head that never ends", kDelimiter + "\r\n" + std::string(100'000, 'a'),
       Outcome::malformed},
      {"a preamble over the limit", std::string(limit + 1, 'p') + "\r\n" + clientPart("x") + kClose,
       Outcome::malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, and in pieces of the size httplib reads.
    std::vector<std::size_t> pieces;
    for (std::size_t at = 4096; at < c.body.size(); at += 4096) pieces.push_back(at);
    EXPECT_EQ(readCut(c.body, {}).outcome, c.outcome);
    EXPECT_EQ(readCut(c.body, pieces).outcome, c.outcome);
  }
}

TEST(MultipartPartReaderTest, StopsWhenTheSinkRefuses) {
  const std::string content(100'000, 'z');
  std::vector<std::size_t> pieces;
  for (std::size_t at = 4096; at < content.size(); at += 4096) pieces.push_back(at);
  const Read read = readCut(clientPart(content) + kClose, pieces, 10'000);
  EXPECT_EQ(read.outcome, Outcome::sinkRefused);
  EXPECT_LT(read.part.size(), 10'000u + 4096u);  // nothing more was offered once it refused
}

TEST(MultipartPartReaderTest, TakesTheBoundaryFromTheContentType) {
  const std::string longest(70, 'b');
  const struct {
    const char* contentType;
    std::optional<std::string> boundary;
  } cases[] = {
      {"multipart/form-data; boundary=QuorvelBoundary0f", "QuorvelBoundary0f"},
      {"Multipart/Form-Data;boundary=\"a b:c\"", "a b:c"},
      {"multipart/form-data; charset=utf-8; BOUNDARY=x ", "x"},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=a; boundary=b", std::nullopt},
      {"multipart/form-data; boundary=\"open", std::nullopt},
      {"multipart/form-dataX; boundary=a", std::nullopt},
      {"multipart/mixed; boundary=a", std::nullopt},
      {"application/zip", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    EXPECT_EQ(multipartBoundary(c.contentType), c.boundary);
  }
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=" + longest), longest);
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=" + longest + "b"), std::nullopt);
  EXPECT_TRUE(isMultipartFormData("multipart/form-data; boundary="));
  EXPECT_FALSE(isMultipartFormData("application/zip"));
}

}  // namespace
