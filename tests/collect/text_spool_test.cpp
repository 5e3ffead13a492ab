#include "collect/text_spool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "base/temporary_folder.h"
#include "tests/support/raw_logs.h"
#include "tests/support/temp_home.h"

namespace {

struct SpoolCase {
  const char* what;
  std::size_t parts;
  bool usableTemporaryFolder;
  bool onDisk;
  // A file-size limit that lets the first write to disk through and fails a later one.
  bool writeFailsLater = false;
};

// Lowers the limit on file sizes for the life of the object; past it, a write fails with EFBIG
// instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lowered{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, savedHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t savedHandler_ = SIG_DFL;
};

class TextSpoolCase : public ::testing::TestWithParam<SpoolCase> {};

// Parts of 300,000 bytes: four pass the threshold in the middle of the text.
TEST_P(TextSpoolCase, TheTextComesBackWholeInMemoryOrOnDisk) {
  const SpoolCase& c = GetParam();
  TempHome home;
  // Neither $TMPDIR nor the folder beside the archive can hold a spool: the text stays in memory.
  struct FallbackParentReset {
    ~FallbackParentReset() { TemporaryFolder::setFallbackParent(""); }
  } resetFallbackParent;
  if (!c.usableTemporaryFolder) {
    std::filesystem::remove_all(home.tmp());
    home.write("not-a-folder", "");
    setEnv("TMPDIR", home.home() + "/not-a-folder");
    TemporaryFolder::setFallbackParent(home.home() + "/not-a-folder/beside");
  }
  std::optional<FileSizeLimit> limit;
  if (c.writeFailsLater) limit.emplace(2 * TextSpool::kSpoolThreshold);
  std::string expected;
  TextSpool spool;
  for (std::size_t i = 0; i < c.parts; ++i) {
    const std::string part = std::to_string(i) + std::string(300'000, static_cast<char>('a' + i));
    expected += part;
    spool.append(part);
  }
  EXPECT_EQ(spool.empty(), c.parts == 0);
  const TextSpool::Finished finished = std::move(spool).finish();
  if (c.onDisk) {
    EXPECT_EQ(finished.inMemory, "");
    EXPECT_EQ(finished.onDisk.size, expected.size());
    EXPECT_TRUE(RawLogs::contentOf(finished.onDisk) == expected);
  } else {
    EXPECT_TRUE(finished.onDisk.path.empty());
    EXPECT_TRUE(finished.inMemory == expected) << finished.inMemory.size();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TextSpoolCase,
    ::testing::Values(SpoolCase{"Nothing", 0, true, false}, SpoolCase{"Small", 3, true, false},
                      SpoolCase{"PastTheThreshold", 4, true, true},
                      SpoolCase{"ManyTimesTheThreshold", 20, true, true},
                      SpoolCase{"NoTemporaryFolder", 20, false, false},
                      SpoolCase{"AWriteFailsAfterTheFirst", 20, true, false, true}),
    [](const auto& testInfo) { return std::string(testInfo.param.what); });

}  // namespace
