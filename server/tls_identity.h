#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string>

// The server's certificate chain and key, given to each TLS handshake as it starts. Loading a
// new pair replaces it for the handshakes that follow; connections already set up keep theirs,
// so a reload never drops an upload in flight.
class TlsIdentity {
 public:
  // Loads the PEM chain and key; an error line, or empty when they load and match.
  std::string load(const std::string& certificateFile, const std::string& keyFile);

  // Sets up a server context: TLS 1.2 at least, no renegotiation, and this identity.
  bool configure(SSL_CTX& context);

 private:
  struct Pair;
  static int onHandshake(SSL* ssl, void* self);
  std::shared_ptr<const Pair> current() const;

  mutable std::mutex lock_;
  std::shared_ptr<const Pair> pair_;
};
