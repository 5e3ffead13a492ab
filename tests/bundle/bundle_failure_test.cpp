/*
 * Makes bundle builds meet unusable folders and a cap on file size, then checks the error that
 * comes back and what is left on disk. Each test has its own temporary home, blocks a place in it
 * or lowers the limit, and then looks at the outcome and the folder listings. When TMPDIR cannot
 * be used, the work moves to a folder beside the archive, so the Desktop listing matters as much
 * as the temporary one.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>

#include "base/temporary_folder.h"
#include "bundle/bundle_builder.h"
#include "tests/bundle/archive_reader.h"
#include "tests/support/raw_logs.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Caps the size of any file this process writes, for the life of the object. SIGXFSZ is ignored
// meanwhile, so that the write over the cap fails with EFBIG instead of ending the process.
class ScopedFileSizeLimit {
 public:
  // The signal is ignored before the limit drops, so no write can meet the cap while the default
  // action would still end the process.
  explicit ScopedFileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    // Only the soft limit moves. An unprivileged process may raise it again up to the hard limit,
    // but could not undo a lowered hard limit, and the destructor relies on raising it.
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

// Every character falls between '!' (33) and '~' (33 + 93 = 126), so the text has no blanks or
// line breaks. Random picks from 94 characters carry about 6.6 bits each, so compression saves
// less than a fifth.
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

// Unusable places for the temporary folder: a file, a missing folder, and for other users than
// root (who writes through permission bits) a folder they may not write.
std::vector<std::string> unusableTemporaryFolders(const TempHome& home) {
  home.write("not-a-folder", "x");
  std::vector<std::string> folders = {home.home() + "/not-a-folder", home.home() + "/missing"};
  if (::geteuid() != 0) {
    fs::create_directories(home.home() + "/locked");
    fs::permissions(home.home() + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
    folders.push_back(home.home() + "/locked");
  }
  return folders;
}

TEST_F(BundleFailureTest, UnusableTemporaryFolderFallsBackBesideTheArchive) {
  CollectedData data;
  data.files.rawLunaLogs = {RawLogs::rawLog("LUNA.log", "2026-12-16 @ERROR kept\n")};
  for (const std::string& tmpdir : unusableTemporaryFolders(home)) {
    SCOPED_TRACE(tmpdir);
    const ScopedEnv unusable("TMPDIR", tmpdir);
    const BuildOutcome built = BundleBuilder::build(data, "");
    ASSERT_TRUE(built) << built.error().message();
    const std::string name = fs::path(built.archivePath).filename().string();
    const std::vector<ArchiveEntry> entries = readWithLibzip(built.archivePath);
    const std::string log = fs::path(name).stem().string() + "/raw/LUNA.log";
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const ArchiveEntry& entry) { return entry.name == log; });
    ASSERT_NE(found, entries.end());
    EXPECT_EQ(found->content, "2026-12-16 @ERROR kept\n");
    // The private folder beside it is gone with the build.
    EXPECT_EQ(folderEntries(home.home() + "/Desktop"), std::vector<std::string>{name});
    // The next pass expects its own archive as the only entry on the Desktop, so this one has to
    // go first.
    fs::remove(built.archivePath);
  }
}

TEST_F(BundleFailureTest, FallbackTemporaryFolderIsHiddenPrivateAndRemoved) {
  const ScopedEnv unusable("TMPDIR", home.home() + "/missing");
  const std::string beside = home.home() + "/archives";
  // Kept outside the block, because the path is still needed after the folder's last owner has
  // gone.
  std::string path;
  {
    const Result<std::shared_ptr<const TemporaryFolder>> made = TemporaryFolder::create(beside);
    ASSERT_TRUE(made) << made.error().message();
    path = made.value()->path();
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(beside));
    EXPECT_TRUE(fs::path(path).filename().string().starts_with(".quorvel-diagnostics.")) << path;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::exists(path));
}

// With a file in place of the Desktop the fallback fails as well. The error and the folder
// reported are those of the first attempt, in TMPDIR, not of the fallback.
TEST_F(BundleFailureTest, NoTemporaryFolderAnywhereGivesTheTemporaryFoldersError) {
  home.write("Desktop", "a file where the folder belongs");
  const std::string missing = home.home() + "/missing";
  const ScopedEnv unusable("TMPDIR", missing);
  const BuildOutcome built = BundleBuilder::build(CollectedData{}, "");
  EXPECT_EQ(built.error(), std::errc::no_such_file_or_directory);
  ASSERT_TRUE(built.failure.has_value());
  EXPECT_EQ(built.failure->folder, missing);
}

TEST_F(BundleFailureTest, FileSizeLimitOnABundleFileGivesTheFileError) {
  CollectedData data;
  data.commands.auvalOutput = std::string(4096, 'a');
  data.files.rawLunaLogs = {RawLogs::rawLog("LUNA.log", "never written")};
  BuildOutcome built = BuildOutcome::made({});
  {
    // The cap covers the whole process, so the block ends it before the checks, which may have
    // output of their own to write. The 4096 bytes of auval output cannot fit in a file of 1024.
    const ScopedFileSizeLimit limit(1024);
    built = BundleBuilder::build(data, "");
  }
  EXPECT_EQ(built.error(), std::errc::file_too_large);
  expectNothingLeft();
}

TEST_F(BundleFailureTest, FileSizeLimitOnTheArchiveLeavesNoPartialFile) {
  CollectedData data;
  // Each log is 49,152 bytes and fits under the cap of 65,536. Compressed it still takes some 39
  // KiB, so two of them already push the archive over the cap.
  for (unsigned i = 0; i < 8; ++i) {
    data.files.rawUAPWLogs.push_back(
        RawLogs::rawLog("UAPW-" + std::to_string(i) + ".log", printableNoise(48 << 10, i)));
  }
  BuildOutcome built = BuildOutcome::made({});
  {
    const ScopedFileSizeLimit limit(64 << 10);  // every file fits, the archive of all does not
    built = BundleBuilder::build(data, "");
  }
  // The system's own reason, as for a full disk; not a reason of ours that hides it.
  EXPECT_EQ(built.error(), std::errc::file_too_large);
  // Comparing with std::errc also accepts an equivalent code of another category, so the category
  // is checked by itself.
  EXPECT_EQ(built.error().category(), std::generic_category());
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
    const BuildOutcome built = BundleBuilder::build(CollectedData{}, "");
    ASSERT_FALSE(built);
    // The expected error comes from trying the same folder directly, so the test holds for
    // whichever errno the system gives.
    EXPECT_EQ(built.error(), FileAccess::createFolder(c.desktop));
    EXPECT_EQ(built.error().category(), std::generic_category());
    EXPECT_EQ(folderEntries(home.tmp()), std::vector<std::string>{});
  }
  EXPECT_EQ(readFile(home.home() + "/Desktop"), "a file where the folder belongs");
}

TEST_F(BundleFailureTest, ReadOnlyDesktopMakesNoArchive) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through permission bits";
  fs::create_directories(home.home() + "/Desktop");
  // Read permission stays, since the check at the end still has to list the folder.
  fs::permissions(home.home() + "/Desktop", fs::perms::owner_read | fs::perms::owner_exec);
  const BuildOutcome built = BundleBuilder::build(CollectedData{}, "");
  EXPECT_EQ(built.error(), std::errc::permission_denied);
  expectNothingLeft();
}

}  // namespace
