#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/posix_handles.h"
#include "server/object_store/s3_settings.h"

// A one-node OpenStack Swift with its S3 middleware (Debian's swift packages), on 127.0.0.1 with
// ports of its own, its disk in a folder of the test's, one bucket made through Swift's own API.
// The S3 middleware checks every request's AWS Signature Version 4 itself, independently of the
// client under test. Stopped, its children with it, at destruction (also when a test fails);
// a test process that dies closes the launcher's standard input, which stops it too.
class SwiftS3Server {
 public:
  static constexpr const char* kBucket = "quorvel-archives";
  static constexpr const char* kAccessKey = "quorvel:support";
  static constexpr const char* kSecretKey = "test-secret-of-the-store";

  // `folder` must exist; the server's rings, configuration and disk go there.
  explicit SwiftS3Server(const std::string& folder);
  SwiftS3Server(const SwiftS3Server&) = delete;
  SwiftS3Server& operator=(const SwiftS3Server&) = delete;
  ~SwiftS3Server();

  // Empty when the server runs; else why not (Swift is not installed, or did not start).
  const std::string& unavailable() const { return unavailable_; }
  int port() const { return port_; }
  // Settings that reach this server's bucket under `prefix` with the right keys.
  S3Settings settings(const std::string& prefix) const;
  // Every key in the bucket, listed through the S3 API (signed by libcurl like the store).
  std::vector<std::string> keys() const;
  // The bytes of `name` under `prefix`, read through the object store's own client; a failure
  // to read it fails the test that asked.
  std::string bytesOf(const std::string& prefix, const std::string& name) const;

 private:
  void stop();

  std::string unavailable_;
  pid_t pid_ = -1;
  ScopedFd input_;  // the launcher's standard input: closed, it stops
  int port_ = 0;
};

// Settings with a bucket and keys but an endpoint where nothing listens: a store that is down.
// Its timeouts are short, so that a test of the failure stays quick.
S3Settings unreachableStore();
