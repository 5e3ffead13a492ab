#include "server/object_store/s3_storage.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "base/posix_handles.h"
#include "tests/support/loopback/upload_request.h"
#include "tests/support/object_store/swift_s3_server.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Kind = StoreFailure::Kind;

// Seeded noise, so that no two places of the archive look alike.
std::string noise(std::size_t size) {
  std::mt19937 generator(11);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string written(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// What a get handed its sink, and in how many pieces.
struct Fetched {
  std::string bytes;
  std::size_t pieces = 0;
  StoreOutcome outcome;
};

Fetched fetched(ArchiveStorage& storage, const std::string& name) {
  Fetched got;
  got.outcome = storage.get(name, [&got](std::string_view piece) {
    got.bytes += piece;
    ++got.pieces;
    return true;
  });
  return got;
}

// The reason of a failure, or empty when it was done: what a failed check prints.
std::string failure(const StoreOutcome& outcome) {
  return outcome ? outcome->reason : std::string();
}

class S3StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!swift.unavailable().empty()) GTEST_SKIP() << swift.unavailable();
  }

  TempHome home;
  SwiftS3Server swift{home.makeFolder("swift")};
};

TEST_F(S3StorageTest, KeepsAnArchiveWholeUnderItsKeyAndLeavesNoOtherKey) {
  const auto storage = s3Storage(swift.settings("tickets/2026"));
  // Several megabytes: sent and fetched as a stream of pieces, never in one.
  const std::string archive = noise(5 << 20);
  const std::string local = written(home.root() + "/a.zip", archive);
  ASSERT_EQ(failure(storage->put(local, "QD-A.zip", sha256Hex(archive))), "");
  EXPECT_TRUE(fs::exists(local)) << "the caller owns the local file";
  EXPECT_EQ(swift.keys(), std::vector<std::string>{"tickets/2026/QD-A.zip"});

  const Fetched got = fetched(*storage, "QD-A.zip");
  EXPECT_EQ(failure(got.outcome), "");
  EXPECT_EQ(sha256Hex(got.bytes), sha256Hex(archive));
  EXPECT_GT(got.pieces, 1u);
  EXPECT_EQ(failure(storage->exists("QD-A.zip")), "");

  StoreFailure copyFailure;
  std::string copyPath;
  {
    const auto copy = storage->localCopy("QD-A.zip", home.tmp(), copyFailure);
    ASSERT_TRUE(copy) << copyFailure.reason;
    copyPath = copy->path();
    EXPECT_EQ(fs::status(copyPath).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(copyPath), archive.size());
  }
  EXPECT_FALSE(fs::exists(copyPath)) << "a temporary copy outlived its reader";

  // Never replaced: a second put under the name fails and the first bytes stay.
  const std::string other = written(home.root() + "/b.zip", "other bytes");
  EXPECT_NE(failure(storage->put(other, "QD-A.zip", sha256Hex("other bytes"))), "");
  EXPECT_EQ(sha256Hex(fetched(*storage, "QD-A.zip").bytes), sha256Hex(archive));
  EXPECT_EQ(swift.keys(), std::vector<std::string>{"tickets/2026/QD-A.zip"});

  ASSERT_EQ(failure(storage->remove("QD-A.zip")), "");
  EXPECT_EQ(swift.keys(), std::vector<std::string>{});
  EXPECT_EQ(failure(storage->remove("QD-A.zip")), "") << "removing what is gone is no failure";
  for (const StoreOutcome& gone :
       {storage->exists("QD-A.zip"), fetched(*storage, "QD-A.zip").outcome}) {
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->kind, Kind::missing) << gone->reason;
  }
  EXPECT_FALSE(storage->localCopy("QD-A.zip", home.tmp(), copyFailure));
  EXPECT_EQ(copyFailure.kind, Kind::missing);
  EXPECT_TRUE(fs::is_empty(home.tmp())) << "a failed copy left its file";
}

// The store checks each request itself: these are refused by Swift, not by the client.
TEST_F(S3StorageTest, TheStoreRefusesABadSignatureOrDigest) {
  const std::string archive = noise(4096);
  const std::string local = written(home.root() + "/a.zip", archive);
  S3Settings wrongSecret = swift.settings("");
  wrongSecret.secretKey = "not-the-secret";
  S3Settings unknownKey = swift.settings("");
  unknownKey.accessKey = "quorvel:nobody";
  S3Settings wrongRegion = swift.settings("");
  wrongRegion.region = "eu-north-1";
  // The code is in the answer's body: a look-up (HEAD) has none, a get has it.
  const struct {
    const char* name;
    S3Settings settings;
    std::string digest;
    const char* code;
    bool codeOfPut;
  } cases[] = {
      {"a wrong secret", wrongSecret, sha256Hex(archive), "SignatureDoesNotMatch", false},
      // Swift's tempauth does not say whether the key or the secret was wrong.
      {"an unknown access key", unknownKey, sha256Hex(archive), "SignatureDoesNotMatch", false},
      {"another region in the signature", wrongRegion, sha256Hex(archive),
       "AuthorizationHeaderMalformed", false},
      {"a digest that is not the bytes'", swift.settings(""), sha256Hex("other"), "BadDigest",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto storage = s3Storage(c.settings);
    const StoreOutcome refused = storage->put(local, "QD-B.zip", c.digest);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind, Kind::unavailable);
    EXPECT_EQ(swift.keys(), std::vector<std::string>{});
    const StoreOutcome coded = c.codeOfPut ? refused : fetched(*storage, "QD-B.zip").outcome;
    ASSERT_TRUE(coded.has_value());
    EXPECT_NE(coded->reason.find(c.code), std::string::npos) << coded->reason;
    EXPECT_EQ(coded->reason.find(c.settings.secretKey), std::string::npos);
  }
  // The same request with the right keys goes through.
  EXPECT_EQ(failure(s3Storage(swift.settings(""))->put(local, "QD-B.zip", sha256Hex(archive))), "");
  EXPECT_EQ(swift.keys(), std::vector<std::string>{"QD-B.zip"});
}

// Names under a start, from either store: S3's pages followed to the end, the folder walked.
TEST_F(S3StorageTest, NamesUnderAStartAreListedWholeAcrossPages) {
  const std::vector<std::string> stored = {"symbols/0A/dwarf",      "symbols/0A/entry.json",
                                           "symbols/0B/entry.json", "symbols/0C/dwarf",
                                           "symbols/0C/entry.json", "QD-A.zip",
                                           "symbolsX.zip"};
  const std::vector<std::string> expected = {"symbols/0A/dwarf", "symbols/0A/entry.json",
                                             "symbols/0B/entry.json", "symbols/0C/dwarf",
                                             "symbols/0C/entry.json"};
  const std::string folder = home.makeFolder("store");
  for (const std::string& name : stored) {
    fs::create_directories(fs::path(folder + "/" + name).parent_path());
    written(folder + "/" + name, name);
  }
  S3Settings onePerPage = swift.settings("tickets/2026");
  onePerPage.listPageSize = 1;
  S3Settings twoPerPage = swift.settings("tickets/2026");
  twoPerPage.listPageSize = 2;
  const auto full = s3Storage(swift.settings("tickets/2026"));
  for (const std::string& name : stored) {
    ASSERT_EQ(failure(full->put(written(home.root() + "/one", name), name, sha256Hex(name))), "");
  }
  // Another prefix's keys share the bucket and stay out of the listing.
  const auto other = s3Storage(swift.settings("tickets/2025"));
  ASSERT_EQ(
      failure(other->put(home.root() + "/one", "symbols/0D/entry.json", sha256Hex(stored.back()))),
      "");
  const struct {
    const char* name;
    std::unique_ptr<ArchiveStorage> storage;
  } cases[] = {{"the folder", folderStorage(folder)},
               {"S3, one page", s3Storage(swift.settings("tickets/2026"))},
               {"S3, a key a page", s3Storage(onePerPage)},
               {"S3, two keys a page", s3Storage(twoPerPage)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    ASSERT_EQ(failure(c.storage->names("symbols/", names)), "");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    names.clear();
    ASSERT_EQ(failure(c.storage->names("symbols/0C/", names)), "");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"symbols/0C/dwarf", "symbols/0C/entry.json"}));
    names.clear();
    ASSERT_EQ(failure(c.storage->names("nothing/", names)), "");
    EXPECT_EQ(names, std::vector<std::string>{});
  }
}

// A listener that completes connections and never answers: a store that hangs.
class SilentListener {
 public:
  SilentListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A listener that failed to start would make "the store hangs" a store that refuses.
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_.get(), 8) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  int port() const { return port_; }

 private:
  ScopedFd socket_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port_ = 0;
};

TEST(S3StorageDown, AStoreThatRefusesOrHangsIsUnavailableWithinItsBounds) {
  const TempHome home;
  const std::string local = written(home.root() + "/a.zip", "bytes");
  const SilentListener silent;
  S3Settings hanging = unreachableStore();
  hanging.endpoint = "http://127.0.0.1:" + std::to_string(silent.port());
  hanging.requestTimeout = std::chrono::seconds(1);
  hanging.transferTimeout = std::chrono::seconds(1);
  const struct {
    const char* name;
    S3Settings settings;
  } cases[] = {{"nothing listens", unreachableStore()}, {"nothing answers", hanging}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto storage = s3Storage(c.settings);
    std::vector<std::string> names;
    for (const StoreOutcome& outcome :
         {storage->put(local, "QD-C.zip", sha256Hex("bytes")), storage->exists("QD-C.zip"),
          fetched(*storage, "QD-C.zip").outcome, storage->remove("QD-C.zip"),
          storage->names("symbols/", names)}) {
      ASSERT_TRUE(outcome.has_value());
      EXPECT_EQ(outcome->kind, Kind::unavailable) << outcome->reason;
    }
  }
}

}  // namespace
