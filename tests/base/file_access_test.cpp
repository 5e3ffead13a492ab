/*
 * Exercises file reading, listing, writing and folder lookup on real files, with a TempHome of its
 * own in each test. The reading tests pin down which calls answer a failure with nullopt and which
 * carry an error code. The writing tests check what is left on disk, including permissions and
 * stray files. Where writeAtomically, createFolder or remove is expected to be false, that means
 * success, as a true result stands for an error.
 */
#include "base/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A plain open of a FIFO for reading waits for a writer, and there is none here, so a blocking
// read would hang the test instead of failing it.
TEST(FileAccess, NonRegularFilesReadAsFailureWithoutBlocking) {
  TempHome home;
  const std::string fifo = home.home() + "/LUNA_fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = home.makeFolder("LUNA_folder.txt");
  const std::string socketPath = home.home() + "/LUNA_socket.txt";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array. The path has to be strictly shorter, so that one of the zeros
  // from address{} remains to end it.
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  // /dev/null could be read as empty, so it shows that the kind of file decides, not whether
  // reading works.
  for (const std::string& path : {fifo, folder, socketPath, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FileAccess::readText(path), std::nullopt);
    EXPECT_FALSE(FileAccess::readBytes(path).ok());
  }
  ::close(sock);
}

TEST(FileAccess, ReadTextFailsOnInvalidUtf8AndNeverRepairs) {
  TempHome home;
  // 0xC3 begins a two-byte character whose second byte is missing here; followed by 0xA9 it is a
  // valid one.
  EXPECT_EQ(FileAccess::readText(home.write("bad.txt", "caf\xC3")), std::nullopt);
  EXPECT_EQ(FileAccess::readText(home.write("good.txt", "caf\xC3\xA9\n")), "caf\xC3\xA9\n");
  // An empty file is valid text and must stay distinct from the nullopt of a missing file.
  EXPECT_EQ(FileAccess::readText(home.write("empty.txt", "")), "");
  EXPECT_EQ(FileAccess::readText(home.home() + "/missing.txt"), std::nullopt);
  // readBytes takes anything, valid UTF-8 or not, and reports a missing file's error.
  EXPECT_EQ(FileAccess::readBytes(home.home() + "/bad.txt").value(), "caf\xC3");
  EXPECT_EQ(FileAccess::readBytes(home.home() + "/missing.txt").error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(FileAccess, FileLargerThanMemoryReadsAsFailure) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's allocator aborts where the real one fails the allocation";
#endif
  TempHome home;
  const std::string path = home.write("LUNA_sparse.txt", "");
  // A sparse file that claims a terabyte: no memory can hold it, and the read must say so.
  std::filesystem::resize_file(path, std::uintmax_t{1} << 40);
  EXPECT_EQ(FileAccess::readText(path), std::nullopt);
  // readText can only answer nullopt, while readBytes names the cause.
  EXPECT_EQ(FileAccess::readBytes(path).error(),
            std::make_error_code(std::errc::not_enough_memory));
}

TEST(FileAccess, ListingDistinguishesNothingFromEmpty) {
  TempHome home;
  const std::string empty = home.makeFolder("empty");
  home.write("full/.hidden", "");
  home.write("full/visible", "");
  home.makeFolder("full/sub");

  EXPECT_EQ(FileAccess::listFolder(home.home() + "/missing"), std::nullopt);
  // A plain file cannot be listed either, so it answers like a missing folder and not like an
  // empty one.
  EXPECT_EQ(FileAccess::listFolder(home.write("plain.txt", "x")), std::nullopt);
  EXPECT_EQ(FileAccess::listFolder(empty), std::vector<std::string>{});
  auto names = FileAccess::listFolder(home.home() + "/full");
  ASSERT_TRUE(names.has_value());
  // Folder entries come in no fixed order, so they are sorted first. Hidden files and subfolders
  // count as entries, while "." and ".." do not.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "sub", "visible"}));
}

TEST(FileAccess, ExistsForFilesAndFoldersAlike) {
  TempHome home;
  EXPECT_TRUE(FileAccess::exists(home.write("a/file", "")));
  EXPECT_TRUE(FileAccess::exists(home.home() + "/a"));
  EXPECT_FALSE(FileAccess::exists(home.home() + "/b"));
}

TEST(FileAccess, ModificationDateIsTheFilesOwn) {
  TempHome home;
  home.write("report.ips", "x");
  home.age("report.ips", 31 * 24h);
  const auto date = FileAccess::modificationDate(home.home() + "/report.ips");
  ASSERT_TRUE(date.has_value());
  const auto age = FileAccess::now() - *date;
  // Time passes between ageing the file and calling now(), so the age gets a minute of room on
  // either side.
  EXPECT_GT(age, 31 * 24h - 1min);
  EXPECT_LT(age, 31 * 24h + 1min);
  EXPECT_EQ(FileAccess::modificationDate(home.home() + "/missing"), std::nullopt);
}

TEST(FileAccess, AtomicWriteLeavesNoAuxiliaryFileAndReadersNeverSeeHalfAFile) {
  TempHome home;
  const std::string folder = home.makeFolder("out");
  const std::string path = folder + "/data.txt";
  const std::string small(10, 'a');
  const std::string large(4 << 20, 'b');
  // The file has to exist before the reader starts, or its first read would match neither content
  // and count as torn.
  ASSERT_FALSE(FileAccess::writeAtomically(path, small));

  std::atomic<bool> stop = false;
  std::atomic<int> torn = 0;
  std::thread reader([&] {
    for (int i = 0; i < 20000 && !stop; ++i) {
      const std::string seen = readFile(path);
      // Any content but the two whole ones counts, an empty read included. The total is checked
      // only after the thread has been joined.
      if (seen != small && seen != large) ++torn;
    }
  });
  for (int i = 0; i < 20; ++i) {
    // Round 0 writes the 4 MiB text over the 10 bytes and round 1 the reverse, so each write
    // changes both length and content.
    ASSERT_FALSE(FileAccess::writeAtomically(path, i % 2 ? small : large));
  }
  stop = true;
  reader.join();

  EXPECT_EQ(torn, 0);
  EXPECT_EQ(FileAccess::listFolder(folder), std::vector<std::string>{"data.txt"});
}

TEST(FileAccess, AtomicWriteIntoAMissingFolderReportsTheError) {
  TempHome home;
  const auto error = FileAccess::writeAtomically(home.home() + "/nowhere/x.txt", "x");
  EXPECT_EQ(error, std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(FileAccess, UniqueFilesAreNewPrivateAndClosedOnExec) {
  TempHome home;
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    // createUniqueFile writes the chosen name back into the string, so every round needs a fresh
    // pattern.
    std::string pattern = home.home() + "/part.XXXXXX";
    const ScopedFd fd = FileAccess::createUniqueFile(pattern);
    ASSERT_GE(fd.get(), 0) << std::strerror(errno);
    EXPECT_EQ(pattern.rfind(home.home() + "/part.", 0), 0u);
    EXPECT_FALSE(pattern.ends_with("XXXXXX")) << pattern;
    struct stat status {};
    struct stat named {};
    ASSERT_EQ(::fstat(fd.get(), &status), 0);
    ASSERT_EQ(::stat(pattern.c_str(), &named), 0) << pattern;
    // The same inode through the descriptor and through the name shows that the returned name
    // belongs to the open file.
    EXPECT_EQ(status.st_ino, named.st_ino);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 0);
    // With this flag the descriptor is closed when the process executes another program.
    EXPECT_TRUE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
    names.insert(pattern);
  }
  // A set keeps equal names once, so a repeated name would leave fewer than 20.
  EXPECT_EQ(names.size(), 20u);

  struct Refused {
    std::string pattern;
    int error;
  };
  // Five X's or none break the rule of six at the end and give EINVAL. The third pattern is well
  // formed and fails only on its missing folder, with ENOENT.
  for (const Refused& refused :
       {Refused{home.home() + "/part.XXXXX", EINVAL}, Refused{home.home() + "/part", EINVAL},
        Refused{home.home() + "/missing/part.XXXXXX", ENOENT}}) {
    std::string pattern = refused.pattern;
    // Cleared so that a value left by an earlier call cannot pass for this one's.
    errno = 0;
    EXPECT_LT(FileAccess::createUniqueFile(pattern).get(), 0) << refused.pattern;
    // The temporary ScopedFd is already destroyed here, so its destructor has to leave errno alone
    // for a failed open.
    EXPECT_EQ(errno, refused.error) << refused.pattern;
  }
}

TEST(FileAccess, TemporaryFolderIsFreshAndPrivate) {
  TempHome home;
  const auto first = FileAccess::makeTemporaryFolder();
  const auto second = FileAccess::makeTemporaryFolder();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first.value(), second.value());
  EXPECT_EQ(fs::path(first.value()).parent_path(), fs::path(home.tmp()));
  struct stat info {};
  ASSERT_EQ(::stat(first.value().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(FileAccess, CreateFolderAcceptsAnExistingFolderButNotAFile) {
  TempHome home;
  EXPECT_FALSE(FileAccess::createFolder(home.home() + "/x/y/z"));
  // The second call finds the folders made by the first and still has to report no error.
  EXPECT_FALSE(FileAccess::createFolder(home.home() + "/x/y/z"));
  EXPECT_TRUE(FileAccess::createFolder(home.write("file", "")));
}

TEST(FileAccess, RemoveTakesTheFolderWithItsContent) {
  TempHome home;
  home.write("bundle/raw/a.txt", "a");
  EXPECT_FALSE(FileAccess::remove(home.home() + "/bundle"));
  EXPECT_FALSE(FileAccess::exists(home.home() + "/bundle"));
}

TEST(FileAccess, HomeFolderHasNoTrailingSlash) {
  TempHome home;
  // With two slashes at the end, stripping just one would still fail.
  ScopedEnv slashed("HOME", home.home() + "//");
  EXPECT_EQ(FileAccess::homeFolder(), home.home());
}

TEST(FileAccess, DesktopFollowsUserDirsAndDefaultsToDesktop) {
  TempHome home;
  // No user-dirs.dirs has been written yet, so this is the default.
  EXPECT_EQ(FileAccess::desktopFolder(), home.home() + "/Desktop");

  home.write(".config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(FileAccess::desktopFolder(), home.home() + "/Schreibtisch");

  // "$HOMEfoo" names no folder under the home folder; the default stands.
  home.write(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOMEfoo\"\n");
  EXPECT_EQ(FileAccess::desktopFolder(), home.home() + "/Desktop");

  const std::string config = home.makeFolder("elsewhere");
  // From here on the configuration comes from this folder instead of .config, where the unusable
  // entry still stands. The absolute path is then taken as it is, less its trailing slash.
  ScopedEnv xdg("XDG_CONFIG_HOME", config);
  home.write("elsewhere/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk/\"\n");
  EXPECT_EQ(FileAccess::desktopFolder(), "/srv/desk");
}

TEST(FileAccess, ARegularFileIsReadAsItWasWhenOpenedAndNeverThroughALink) {
  TempHome home;
  const std::string path = home.write("logs/LUNA_a.txt", "caf\xC3\xA9\n");
  Result<FileAccess::RegularFile> file = FileAccess::RegularFile::open(path);
  ASSERT_TRUE(file.ok());
  // The accented letter takes two bytes, so four letters and the line break make 6.
  EXPECT_EQ(file.value().size(), 6u);
  // Appended after the open, ending inside a character: the read stops at the size at open.
  std::ofstream(path, std::ios::app | std::ios::binary) << "more \xC3";
  EXPECT_EQ(file.value().readText(), "caf\xC3\xA9\n");
  // A second read of the same open file returns the same content, so reading does not use it up.
  EXPECT_EQ(file.value().readBytes().value(), "caf\xC3\xA9\n");

  // Open while a character was still being written: the cut one is left out, not the text.
  const std::string growing = home.write("logs/LUNA_b.txt", "ok \xE2\x82");
  Result<FileAccess::RegularFile> cut = FileAccess::RegularFile::open(growing);
  ASSERT_TRUE(cut.ok());
  std::ofstream(growing, std::ios::app | std::ios::binary) << "\xAC\n";
  // Five bytes were there at the open, and the last two begin a three-byte euro sign, so only the
  // first three are returned. The fresh read below finds the completed character.
  EXPECT_EQ(cut.value().readText(), "ok ");
  EXPECT_EQ(FileAccess::readText(growing), "ok \xE2\x82\xAC\n");

  fs::create_symlink(path, home.home() + "/logs/link.txt");
  // This code is ELOOP, which open() reports for a link as the last path part when told not to
  // follow it.
  EXPECT_EQ(FileAccess::RegularFile::open(home.home() + "/logs/link.txt").error(),
            std::make_error_code(std::errc::too_many_symbolic_link_levels));
  EXPECT_EQ(FileAccess::readText(home.home() + "/logs/link.txt"), std::nullopt);
  fs::create_directory_symlink(home.home() + "/logs", home.home() + "/linked-logs");
  // Only the last part of the path must not be a link; a linked folder on the way is followed. The
  // fresh read also returns the bytes appended earlier.
  EXPECT_EQ(FileAccess::readBytes(home.home() + "/linked-logs/LUNA_a.txt").value(),
            "caf\xC3\xA9\nmore \xC3");
}

}  // namespace
