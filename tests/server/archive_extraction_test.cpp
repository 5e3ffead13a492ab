#include "server/archive_extraction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/loopback/sample_zip.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

class ArchiveExtractionTest : public ::testing::Test {
 protected:
  std::string saved(const std::string& bytes, const std::string& name = "ticket.zip") const {
    const std::string path = home.root() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  TempHome home;
  const std::string folder = home.root() + "/out";
};

// An archive written by hand, so that it can hold what no honest bundle holds: its entries in
// order, the last one a symbolic link when `link`.
std::string hostileArchive(const std::string& path, const std::vector<std::string>& names,
                           bool link) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  static const std::string content = "../../outside";
  zip_int64_t index = -1;
  for (const std::string& name : names) {
    index = zip_file_add(archive, name.c_str(),
                         zip_source_buffer(archive, content.data(), content.size(), 0), 0);
  }
  if (link) {
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     (S_IFLNK | 0777) << 16);
  }
  zip_close(archive);
  return path;
}

// One deflated entry of `size` zero bytes whose headers, local and central alike, claim
// `claimed` bytes: a bound that trusted the headers would let the rest through.
std::string lyingArchive(const std::string& path, std::size_t size, std::uint32_t claimed) {
  const std::string zeros(size, '\0');
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  zip_file_add(archive, "bundle/zeros.bin", zip_source_buffer(archive, zeros.data(), size, 0), 0);
  zip_set_file_compression(archive, 0, ZIP_CM_DEFLATE, 9);
  zip_close(archive);
  std::string bytes = readFile(path);
  const auto patch = [&](std::string_view signature, std::size_t sizeOffset) {
    const std::size_t header = bytes.find(signature);
    if (header == std::string::npos) throw std::runtime_error("no header");
    std::memcpy(bytes.data() + header + sizeOffset, &claimed, sizeof claimed);  // little-endian
  };
  patch("PK\x03\x04", 22);
  patch("PK\x01\x02", 24);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

TEST_F(ArchiveExtractionTest, StaysInsideItsFolderAndKeepsNothingOfARefusedArchive) {
  const struct {
    const char* name;
    std::vector<std::string> entries;
    bool link;
  } cases[] = {
      {"parent folder", {"../escaped.txt"}, false},
      {"deeper parent", {"a/../../escaped.txt"}, false},
      {"absolute path", {home.root() + "/escaped.txt"}, false},
      {"symbolic link", {"link"}, true},
      {"after good entries", {"bundle/SUMMARY.md", "bundle/raw/log.txt", "../escaped.txt"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = hostileArchive(home.root() + "/hostile.zip", c.entries, c.link);
    EXPECT_NE(ArchiveExtraction::extract(archive, folder), "");
    EXPECT_FALSE(fs::exists(home.root() + "/escaped.txt"));
    EXPECT_FALSE(fs::exists(folder));
  }

  const std::string archive = saved(zipHolding({{"bundle/", ""}, {"bundle/SUMMARY.md", "page"}}));
  EXPECT_EQ(ArchiveExtraction::extract(archive, folder), "");
  EXPECT_EQ(readFile(folder + "/bundle/SUMMARY.md"), "page");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Nothing merges with what is there: not into a folder, not through a link to one.
TEST_F(ArchiveExtractionTest, RefusesAnExistingDestination) {
  const std::string archive = saved(zipHolding({{"bundle/SUMMARY.md", "page"}}));
  fs::create_directories(folder);
  EXPECT_EQ(ArchiveExtraction::extract(archive, folder),
            folder + " exists already: extract into a new folder");
  EXPECT_TRUE(fs::is_empty(folder));

  const std::string link = home.root() + "/link";
  fs::create_directory_symlink(folder, link);
  EXPECT_NE(ArchiveExtraction::extract(archive, link), "");
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(fs::exists(folder));  // never removed: it was not ours
}

TEST_F(ArchiveExtractionTest, BoundsTheBytesWrittenWhateverTheHeadersClaim) {
  constexpr std::size_t kSize = 1 << 20;
  const std::string lying = lyingArchive(home.root() + "/lying.zip", kSize, 100);
  const ArchiveExtraction::Limits small{.bytes = 64 << 10};
  EXPECT_EQ(ArchiveExtraction::extract(lying, folder, small),
            "the archive unpacks to more than 65536 bytes; nothing was kept");
  EXPECT_FALSE(fs::exists(folder));

  const std::string honest = lyingArchive(home.root() + "/honest.zip", kSize, kSize);
  EXPECT_NE(ArchiveExtraction::extract(honest, folder, {.bytes = kSize - 1}), "");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(ArchiveExtraction::extract(honest, folder, {.bytes = kSize}), "");
  EXPECT_EQ(fs::file_size(folder + "/bundle/zeros.bin"), kSize);
}

// Every file and folder made counts, those an entry's path makes on the way too.
TEST_F(ArchiveExtractionTest, BoundsTheFilesAndFoldersMade) {
  const std::string archive = saved(zipHolding({{"a/b/c.txt", "c"}, {"d.txt", "d"}}));
  EXPECT_EQ(ArchiveExtraction::extract(archive, folder, {.entries = 3}),
            "more than 3 files and folders; nothing was kept");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(ArchiveExtraction::extract(archive, folder, {.entries = 4}), "");
  EXPECT_EQ(readFile(folder + "/a/b/c.txt"), "c");
  EXPECT_EQ(readFile(folder + "/d.txt"), "d");
}

}  // namespace
