#include "server/migrate/archive_digest.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "base/text.h"

namespace ArchiveDigest {
namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Context started() {
  Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
  return context;
}

std::string finished(EVP_MD_CTX* context) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) return {};
  return Text::hexadecimal({reinterpret_cast<const char*>(digest.data()), length});
}

std::string digestOf(ArchiveStorage& storage, const std::string& name, StoreFailure& failure) {
  const Context context = started();
  if (!context) {
    failure = {StoreFailure::Kind::local, "cannot start a SHA-256 digest"};
    return {};
  }
  const StoreOutcome read = storage.get(name, [&context](std::string_view bytes) {
    return EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) == 1;
  });
  if (read) {
    failure = *read;
    return {};
  }
  return finished(context.get());
}

}  // namespace

std::string ofFile(const std::string& path, StoreFailure& failure) {
  const std::string::size_type slash = path.rfind('/');
  const std::unique_ptr<ArchiveStorage> folder =
      folderStorage(slash == std::string::npos ? "." : path.substr(0, slash));
  return digestOf(*folder, path.substr(slash + 1), failure);
}

std::string ofStored(ArchiveStorage& storage, const std::string& name, StoreFailure& failure) {
  return digestOf(storage, name, failure);
}

}  // namespace ArchiveDigest
