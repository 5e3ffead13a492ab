#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "bundle/bundle_writer.h"
#include "tests/bundle/archive_reader.h"
#include "tests/support/raw_logs.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Caps the size of any file this process writes, for the life of the object. SIGXFSZ is ignored
// meanwhile, so that the write over the cap fails with EFBIG instead of ending the process.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  void (*oldHandler_)(int);
};

std::string printableNoise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(size, ' ');
  for (char& c : text) c = static_cast<char>('!' + random() % 94);
  return text;
}

class BundleFailureTest : public ::testing::Test {
 protected:
  // Nothing of the run may stay behind: no temporary folder, nothing on the Desktop.
  void expectNothingLeft() const {
    EXPECT_EQ(folderEntries(home.tmp()), std::vector<std::string>{});
    EXPECT_EQ(folderEntries(home.home() + "/Desktop"), std::vector<std::string>{});
  }

  TempHome home;
};

TEST_F(BundleFailureTest, UnusableTemporaryFolderGivesItsFileError) {
  home.write("not-a-folder", "x");
  struct Case {
    std::string tmpdir;
    std::errc expected;
  };
  std::vector<Case> cases = {
      {home.home() + "/not-a-folder", std::errc::not_a_directory},
      {home.home() + "/missing", std::errc::no_such_file_or_directory},
  };
  // Root writes through permission bits, so that case only means something for other users.
  if (::geteuid() != 0) {
    fs::create_directories(home.home() + "/locked");
    fs::permissions(home.home() + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({home.home() + "/locked", std::errc::permission_denied});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    const ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    const Result<std::string> built = BundleBuilder::build(CollectedData{}, "");
    EXPECT_EQ(built.error(), c.expected);
    EXPECT_EQ(folderEntries(home.home() + "/Desktop"), std::vector<std::string>{});
  }
}

TEST_F(BundleFailureTest, FileSizeLimitOnABundleFileGivesTheFileError) {
  CollectedData data;
  data.auvalOutput = std::string(4096, 'a');
  data.rawLunaLogs = {RawLogs::rawLog("LUNA.log", "never written")};
  Result<std::string> built = std::string();
  {
    const ScopedFileSizeLimit limit(1024);
    built = BundleBuilder::build(data, "");
  }
  EXPECT_EQ(built.error(), std::errc::file_too_large);
  expectNothingLeft();
}

TEST_F(BundleFailureTest, FileSizeLimitOnTheArchiveLeavesNoPartialFile) {
  CollectedData data;
  for (unsigned i = 0; i < 8; ++i) {
    data.rawUAPWLogs.push_back(
        RawLogs::rawLog("UAPW-" + std::to_string(i) + ".log", printableNoise(48 << 10, i)));
  }
  Result<std::string> built = std::string();
  {
    const ScopedFileSizeLimit limit(64 << 10);  // every file fits, the archive of all does not
    built = BundleBuilder::build(data, "");
  }
  EXPECT_EQ(built.error(), BuildError::zipFailed);
  expectNothingLeft();
}

TEST_F(BundleFailureTest, UnusableDesktopGivesItsFileError) {
  home.write("Desktop", "a file where the folder belongs");
  home.write("blocked", "a file where a parent folder belongs");
  const struct {
    const char* userDirs;
    std::string desktop;
  } cases[] = {
      {"", home.home() + "/Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/blocked/Desktop\"\n", home.home() + "/blocked/Desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop);
    home.write(".config/user-dirs.dirs", c.userDirs);
    const Result<std::string> built = BundleBuilder::build(CollectedData{}, "");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), FileAccess::createFolder(c.desktop));
    EXPECT_EQ(built.error().category(), std::generic_category());
    EXPECT_EQ(folderEntries(home.tmp()), std::vector<std::string>{});
  }
  EXPECT_EQ(readFile(home.home() + "/Desktop"), "a file where the folder belongs");
}

TEST_F(BundleFailureTest, ReadOnlyDesktopMakesNoArchive) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through permission bits";
  fs::create_directories(home.home() + "/Desktop");
  fs::permissions(home.home() + "/Desktop", fs::perms::owner_read | fs::perms::owner_exec);
  const Result<std::string> built = BundleBuilder::build(CollectedData{}, "");
  EXPECT_EQ(built.error(), BuildError::zipFailed);
  expectNothingLeft();
}

}  // namespace
