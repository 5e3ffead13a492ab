/*
 * Keeps the certificate, its chain and the key as one pair behind a mutex and hands that pair to
 * OpenSSL at each handshake. A load fills and checks a new pair before swapping it in, so a failed
 * load leaves the previous one in use. The context holds a plain pointer to this object, which
 * must outlive every handshake made with it.
 */
#include "server/tls_identity.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>

// Owns its three OpenSSL objects, so copying is deleted: two copies would free them twice. The
// free functions accept null, which lets load drop a half-filled pair.
struct TlsIdentity::Pair {
  Pair() = default;
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  ~Pair() {
    X509_free(certificate);
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
  }
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
  STACK_OF(X509) * chain = sk_X509_new_null();
};

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool readChain(const std::string& path, X509*& leaf, STACK_OF(X509) * chain) {
  const File file(std::fopen(path.c_str(), "re"));
  if (!file) return false;
  leaf = PEM_read_X509(file.get(), nullptr, nullptr, nullptr);
  if (leaf == nullptr) return false;
  while (X509* next = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) {
    // The stack takes the pointer without adding a reference; Pair's destructor frees it.
    sk_X509_push(chain, next);
  }
  ERR_clear_error();  // the end of the file reads as an error
  return true;
}

}  // namespace

std::string TlsIdentity::load(const std::string& certificateFile, const std::string& keyFile) {
  auto pair = std::make_shared<Pair>();
  if (!readChain(certificateFile, pair->certificate, pair->chain)) {
    return "cannot read the certificate " + certificateFile;
  }
  const File key(std::fopen(keyFile.c_str(), "re"));
  pair->key = key ? PEM_read_PrivateKey(key.get(), nullptr, nullptr, nullptr) : nullptr;
  if (pair->key == nullptr) return "cannot read the key " + keyFile;
  if (X509_check_private_key(pair->certificate, pair->key) != 1) {
    ERR_clear_error();
    return "the key does not belong to the certificate";
  }
  // Only the swap is locked, so handshakes never wait for the files to be read.
  const std::lock_guard guard(lock_);
  pair_ = std::move(pair);
  return {};
}

bool TlsIdentity::configure(SSL_CTX& context) {
  SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
  SSL_CTX_set_options(
      &context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_cert_cb(&context, &TlsIdentity::onHandshake, this);
  // False while no pair is loaded; the callback is registered all the same.
  return current() != nullptr;
}

std::shared_ptr<const TlsIdentity::Pair> TlsIdentity::current() const {
  const std::lock_guard guard(lock_);
  return pair_;
}

int TlsIdentity::onHandshake(SSL* ssl, void* self) {
  // This copy keeps the pair alive if load replaces it during the call.
  const std::shared_ptr<const Pair> pair = static_cast<TlsIdentity*>(self)->current();
  if (!pair) return 0;
  // The SSL object takes references of its own (last argument): the pair may be replaced
  // while this connection lives.
  return SSL_use_cert_and_key(ssl, pair->certificate, pair->key, pair->chain, 1) == 1 ? 1 : 0;
}
