/*
 * Pins the exact text of an upload request: the boundary made from a UUID, the headers, the
 * framing around the archive, the file name and the rule for the token. The tests pass small
 * inputs straight to the functions, with no server or archive involved. Expected strings are
 * spelled out byte for byte, so a change to what goes over the wire has to be made here as well.
 */
#include "upload/upload_request.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "upload/upload_config.h"

namespace {

TEST(UploadRequest, BoundaryIsTheUuidInUpperCaseHex) {
  // The leading 0x00 checks the padding: it must give "00", or the boundary would come out
  // shorter.
  const Uuid uuid = {0x00, 0x1f, 0xa2, 0x3b, 0xc4, 0x5d, 0x4e, 0x6f,
                     0x80, 0x91, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(UploadService::boundaryFor(uuid), "QuorvelBoundary001FA23BC45D4E6F8091AABBCCDDEEFF");
}

TEST(UploadRequest, RandomUuidsAreVersionFourAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid uuid = UploadService::randomUuid();
    EXPECT_EQ(uuid[6] >> 4, 4);
    // The two top bits must be 10, so byte 8 lies between 0x80 and 0xBF.
    EXPECT_EQ(uuid[8] & 0xC0, 0x80);
    const std::string boundary = UploadService::boundaryFor(uuid);
    EXPECT_TRUE(std::regex_match(boundary, std::regex("QuorvelBoundary[0-9A-F]{32}")));
    // 15 characters of prefix and 32 hex digits, two for each of the 16 bytes.
    EXPECT_EQ(boundary.size(), 47u);
    seen.insert(boundary);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UploadRequest, HeadersAndFramingAreExact) {
  const UploadRequest request = UploadService::makeUploadRequest(
      "https://support.test/upload", "QuorvelBoundaryB", "Quorvel Diagnostics \xC3\xA9.zip",
      std::string(" tok en "), std::string("2.4.1"));
  EXPECT_EQ(request.url, "https://support.test/upload");
  // The token is not trimmed: the separator's space and the token's own leading one make two.
  EXPECT_EQ(request.headers, (std::vector<std::string>{
                                 "Content-Type: multipart/form-data; boundary=QuorvelBoundaryB",
                                 "User-Agent: QuorvelDiagnostics/2.4.1",
                                 "X-Quorvel-Ingest-Token:  tok en ",
                             }));
  // The two UTF-8 bytes of the accented letter go out raw, neither percent-encoded nor replaced.
  EXPECT_EQ(request.bodyPrefix,
            "--QuorvelBoundaryB\r\n"
            "Content-Disposition: form-data; name=\"file\"; "
            "filename=\"Quorvel Diagnostics \xC3\xA9.zip\"\r\n"
            "Content-Type: application/zip\r\n\r\n");
  // The leading CRLF belongs to the delimiter, so it adds nothing to the archive's own bytes.
  EXPECT_EQ(request.bodySuffix, "\r\n--QuorvelBoundaryB--\r\n");
  EXPECT_EQ(request.bodySize(10), request.bodyPrefix.size() + 10 + request.bodySuffix.size());
}

TEST(UploadRequest, NoTokenHeaderAndVersionZeroWhenAbsent) {
  const UploadRequest request =
      UploadService::makeUploadRequest("u", "B", "a.zip", std::nullopt, std::nullopt);
  // Comparing the whole list also proves that an absent token leaves no empty header behind.
  EXPECT_EQ(request.headers, (std::vector<std::string>{
                                 "Content-Type: multipart/form-data; boundary=B",
                                 "User-Agent: QuorvelDiagnostics/0",
                             }));
}

TEST(UploadRequest, FileNameIsTheLastPathComponent) {
  EXPECT_EQ(UploadService::fileNameOf("/home/u/Desktop/QuorvelDiagnostics_x.zip"),
            "QuorvelDiagnostics_x.zip");
  EXPECT_EQ(UploadService::fileNameOf("a.zip"), "a.zip");
}

TEST(IngestToken, PresentOnlyWhenNonEmptyAndNotAPlaceholder) {
  // "$(" alone is already a placeholder, while "$x(" is a token: the two characters must stand
  // together at the start.
  const struct {
    std::optional<std::string> stored;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {"$(QUORVEL_INGEST_TOKEN)", std::nullopt},
      {"$(", std::nullopt},         {"$x(", "$x("},     {" secret\t", " secret\t"},
      {"secret", "secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(absent)"));
    const InfoDictionary info = [&c](std::string_view key) {
      // Other keys yield nothing, so a lookup under the wrong name fails the cases that expect a
      // token.
      return key == "QuorvelIngestToken" ? c.stored : std::nullopt;
    };
    EXPECT_EQ(UploadService::ingestToken(info), c.expected);
  }
}

}  // namespace
