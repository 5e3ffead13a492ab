#include <gtest/gtest.h>

#include <string>

#include "tests/support/loopback/loopback_fixture.h"
#include "tests/support/loopback/running_server.h"
#include "tests/support/loopback/tls_peer.h"

namespace {

// The request-handling fuzzer's find: an upload whose body length is given neither by
// Content-Length nor by chunked framing (here an unknown transfer coding) was read until the
// client closed its side, then stored under a ticket the client could no longer be told. The
// server has to refuse such a request before reading a body, and keep nothing.
class IngestRequestRegressionTest : public LoopbackTest {};

TEST_F(IngestRequestRegressionTest, BodyWithoutAKnownLengthIsRefusedAndNothingKept) {
  const std::string body =
      "--B0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n"
      "Content-Type: application/zip\r\n\r\nPK\x03\x04 archive\r\n--B0--\r\n";
  const RunningServer server(serverSettings("t0ken"));
  for (const std::string framing : {"Transfer-Encoding: chunhed\r\n", ""}) {
    SCOPED_TRACE(framing);
    const std::string answer = exchangeOverTls(
        server.port(), certificate.certificateFile,
        "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Quorvel-Ingest-Token: t0ken\r\n"
        "Content-Type: multipart/form-data; boundary=B0\r\n" +
            framing + "\r\n" + body);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 4") || answer.starts_with("HTTP/1.1 5")) << answer;
    EXPECT_TRUE(server.storedFiles().empty());
  }
}

}  // namespace
