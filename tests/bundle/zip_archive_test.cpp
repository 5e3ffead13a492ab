/*
 * Writes small and large zip archives through ZipArchive::write and checks what comes back. The
 * fixture supplies a temporary folder, opens the output descriptor and keeps entry texts alive;
 * the tests build entry lists from generated text, noise or open files. Archives that should
 * succeed are read back with libzip, and several are also put through the unzip and Python checks.
 * Other tests compare whole archives byte for byte across worker counts, or expect one particular
 * error from a short file, a read-only descriptor or an abandoned run.
 */
#include "bundle/zip_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <random>

#include "tests/bundle/archive_reader.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono;

// The seconds are even on purpose: zip's MS-DOS times count in steps of two, so 4 survives the
// round trip while 5 could not.
const FileAccess::TimePoint kMoment = sys_days{2026y / March / 7} + 9h + 5min + 4s;

// Depends on the size alone, so a test can call it again instead of keeping the text. The number
// cycles from 0 to 96, which keeps lines similar enough to deflate well but not all equal. The
// last line is cut wherever the size falls, and size 0 gives an empty text.
std::string compressibleText(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "[Engine] @info buffer " + std::to_string(line % 97) + " frames, DSP load ok\n";
  }
  text.resize(size);
  return text;
}

// The fixed seed makes every call start the same sequence: equal sizes give equal bytes, and a
// failure can be reproduced.
std::string noise(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Entries hold views, so whatever they point to must outlive the write: pass a temporary through
// source(), while a local string that lives to the end of the test can be used directly.
class ZipArchiveTest : public ::testing::Test {
 protected:
  // Writes the archive to a fresh file; the error of ZipArchive::write.
  std::error_code writeArchive(const std::string& path,
                               const std::vector<ZipArchive::Entry>& entries,
                               ZipArchive::Options options) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // an error code.
    EXPECT_GE(fd, 0);
    const std::error_code error = ZipArchive::write(fd, entries, options);
    ::close(fd);
    return error;
  }

  // Keeps a text alive for the archive's entries.
  std::string_view source(std::string content) { return texts.emplace_back(std::move(content)); }

  void expectAllReadersAccept(const std::string& path) {
    EXPECT_EQ(unzipTest(path), 0);
    EXPECT_EQ(pythonZipfileTest(path), 0);
  }

  TempHome home;
  // A deque does not move its elements when it grows at the end. With a vector, growth would move
  // the strings and leave earlier views dangling, short strings first of all since their bytes sit
  // inside the object.
  std::deque<std::string> texts;
};

TEST_F(ZipArchiveTest, EntriesReadBackWithEveryReader) {
  const std::string text = compressibleText(300'000);
  const std::string random = noise(70'000);
  // Holds characters of two and three bytes in UTF-8, so a name that is re-encoded or cut on the
  // way no longer compares equal.
  const std::string utf8Name = "b/raw/Ger\xC3\xA4t \xE2\x80\x94 \xE9\x9F\xB3.log";
  const std::vector<ZipArchive::Entry> entries = {
      {"b/", ""},
      {"b/empty.txt", source("")},
      {"b/text.txt", source(text)},
      {"b/noise.bin", source(random)},
      {"b/raw/", ""},
      {utf8Name, source("x")},
  };
  const std::string path = home.root() + "/a.zip";
  ASSERT_FALSE(writeArchive(path, entries, {.modified = kMoment, .workers = 2}));

  const std::vector<ArchiveEntry> read = readWithLibzip(path);
  // The numbers are the Unix mode in octal (040755 a folder, 0100644 a plain file) and the zip
  // method, 0 for stored and 8 for deflated. A trailing slash in the name is what marks a folder.
  // The single byte "x" is expected stored, as deflating it would only make it longer.
  const std::vector<ArchiveEntry> expected = {
      {"b/", "", 040755, 0},
      {"b/empty.txt", "", 0100644, 0},
      {"b/text.txt", text, 0100644, 8},
      {"b/noise.bin", random, 0100644, 0},  // deflate cannot shrink it: stored as zip does
      {"b/raw/", "", 040755, 0},
      {utf8Name, "x", 0100644, 0},
  };
  ASSERT_EQ(read.size(), expected.size());
  const std::time_t local = system_clock::to_time_t(kMoment);
  std::tm fields{};
  ::localtime_r(&local, &fields);
  // Lets mktime work out daylight saving from the date itself, since the time stored in a zip
  // entry carries no such flag.
  fields.tm_isdst = -1;
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    // The comparison covers the time too, so it is filled into a copy; the table above leaves it
    // out because it depends on the local time zone.
    ArchiveEntry withTime = expected[i];
    withTime.modified = std::mktime(&fields);  // MS-DOS times are local and in 2-second steps
    EXPECT_EQ(read[i], withTime);
  }
  expectAllReadersAccept(path);
}

TEST_F(ZipArchiveTest, SameBytesWhateverTheNumberOfWorkers) {
  std::vector<ZipArchive::Entry> entries = {{"b/", ""}};
  for (int i = 0; i < 9; ++i) {
    const std::string name = "f" + std::to_string(i);
    // Sizes fall from 180,001 bytes for f0 to 20,001 for f8, so with several workers a later entry
    // can be ready before an earlier one. The archive must keep list order all the same.
    entries.push_back({"b/" + name, source(compressibleText(20'000 * (9 - i) + 1))});
  }
  std::string first;
  for (const unsigned workers : {1u, 2u, 5u}) {
    SCOPED_TRACE(workers);
    const std::string path = home.root() + "/w" + std::to_string(workers) + ".zip";
    ASSERT_FALSE(writeArchive(path, entries, {.modified = kMoment, .workers = workers}));
    const std::string bytes = readFile(path);
    // The run with one worker comes first and becomes the reference for the others.
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first);
  }
  // Checking one archive is enough, since the others were just found equal to it.
  EXPECT_EQ(readWithLibzip(home.root() + "/w1.zip").size(), entries.size());
}

// Entries larger than one chunk are deflated piecewise by several workers and must still read
// back whole; files are read a chunk at a time, never held in memory.
TEST_F(ZipArchiveTest, LargeEntriesFromTextsAndFilesReadBackWhole) {
  // Sizes just past a chunk boundary leave a short last chunk: this text takes four chunks, the
  // noise two, and the file content, at two chunks plus 5 bytes, three.
  const std::string text = compressibleText(3 * ZipArchive::kChunkSize + 12'345);
  const std::string random = noise(ZipArchive::kChunkSize + 77);
  const std::string fileContent = compressibleText(2 * ZipArchive::kChunkSize + 1) + "tail";
  // The file is longer than the size given to its entry, like a log that grows after it was
  // measured. Only the first fileSize bytes may reach the archive.
  const std::string filePath = home.write("raw.log", fileContent + "appended later, not archived");
  const int file = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  // Both file entries share one descriptor, and nothing here rewinds it between the two passes
  // below, so each write has to read from the start of the file by itself. With fileSize 0 the
  // entry is empty although the descriptor has data.
  const std::vector<ZipArchive::Entry> entries = {
      {"b/", ""},
      {"b/text.txt", source(text)},
      {"b/noise.bin", source(random)},
      {.name = "b/raw/f.log", .content = {}, .fd = file, .fileSize = fileContent.size()},
      {.name = "b/raw/empty.log", .content = {}, .fd = file, .fileSize = 0},
  };
  // The forced Zip64 layout must give the same contents and methods as the ordinary one.
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64);
    const std::string path = home.root() + (zip64 ? "/big64.zip" : "/big.zip");
    ASSERT_FALSE(
        writeArchive(path, entries, {.modified = kMoment, .workers = 3, .forceZip64 = zip64}));
    const std::vector<ArchiveEntry> read = readWithLibzip(path);
    ASSERT_EQ(read.size(), entries.size());
    EXPECT_EQ(read[1].content, text);
    EXPECT_EQ(read[1].method, 8);
    EXPECT_EQ(read[2].content, random);
    EXPECT_EQ(read[2].method, 0);  // deflate cannot shrink it: stored as zip does
    EXPECT_EQ(read[3].content, fileContent);
    EXPECT_EQ(read[3].method, 8);
    EXPECT_EQ(read[4].content, "");
    expectAllReadersAccept(path);
  }
  ::close(file);
}

TEST_F(ZipArchiveTest, FileShorterThanItsSizeFailsTheArchive) {
  // The file holds one chunk and 10 bytes but its entry claims three chunks, so the first chunk
  // can be read in full and the data runs out in the second.
  const std::string filePath = home.write("cut.log", compressibleText(ZipArchive::kChunkSize + 10));
  const int file = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  const std::vector<ZipArchive::Entry> entries = {
      {"b/", ""},
      {.name = "b/cut.log", .content = {}, .fd = file, .fileSize = 3 * ZipArchive::kChunkSize}};
  EXPECT_EQ(writeArchive(home.root() + "/cut.zip", entries, {.modified = kMoment, .workers = 2}),
            std::errc::io_error);
  ::close(file);
}

// Workers pack chunks ahead of the archive into buffers that are reused once appended: small
// entries between entries of several chunks, stored ones read from a file among them, must come
// out whole and byte for byte the same whatever the number of workers.
TEST_F(ZipArchiveTest, ChunksPackedAheadComeOutWholeAndInOrder) {
  const std::string random = noise(2 * ZipArchive::kChunkSize + 5000);
  const std::string text = compressibleText(3 * ZipArchive::kChunkSize + 777);
  const int noiseFile = ::open(home.write("noise.bin", random).c_str(), O_RDONLY | O_CLOEXEC);
  const int textFile = ::open(home.write("text.log", text).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(noiseFile, 0);
  ASSERT_GE(textFile, 0);
  std::vector<ZipArchive::Entry> entries = {{"b/", ""}};
  // Runs parallel to entries, index for index, starting with the empty content of the folder; each
  // push to one list needs a push to the other.
  std::vector<std::string_view> contents = {""};
  for (int i = 0; i < 30; ++i) {
    const std::string name = "b/" + std::to_string(i);
    // Small texts of 100 to 1,173 bytes. Around them, i = 3, 13 and 23 add noise from a file, 7,
    // 17 and 27 text from a file, and 9, 19 and 29 text from memory, each spanning three or four
    // chunks.
    entries.push_back({name + ".txt", source(compressibleText(100 + 37 * i))});
    contents.push_back(entries.back().content);
    if (i % 10 == 3) {
      entries.push_back(
          {.name = name + ".bin", .content = {}, .fd = noiseFile, .fileSize = random.size()});
      contents.push_back(random);
    } else if (i % 10 == 7) {
      entries.push_back(
          {.name = name + ".log", .content = {}, .fd = textFile, .fileSize = text.size()});
      contents.push_back(text);
    } else if (i % 10 == 9) {
      // Needs no source(): the local text outlives every write below.
      entries.push_back({name + ".big", text});
      contents.push_back(text);
    }
  }
  std::string first;
  for (const unsigned workers : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    const std::string path = home.root() + "/ahead" + std::to_string(workers) + ".zip";
    ASSERT_FALSE(writeArchive(path, entries, {.modified = kMoment, .workers = workers}));
    const std::string bytes = readFile(path);
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first);
    const std::vector<ArchiveEntry> read = readWithLibzip(path);
    ASSERT_EQ(read.size(), entries.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].name, entries[i].name);
      EXPECT_EQ(read[i].content, contents[i]) << entries[i].name;
    }
  }
  ::close(noiseFile);
  ::close(textFile);
}

// A chunk that fails while chunks before it are still being packed, or while chunks after it wait
// packed, ends the archive with exactly one error, the first in archive order, and no worker is
// left waiting.
TEST_F(ZipArchiveTest, FailingChunkAmongPackedOnesEndsTheArchiveOnce) {
  struct Case {
    const char* name;
    int largeBefore;  // entries of several chunks before the file that is shorter than its size
    unsigned workers;
    bool readOnly;  // every append fails too, from the very first
    std::errc expected;
  };
  // The last case has two possible errors. The read-only descriptor already fails the first
  // append, which comes before the short file in archive order, so its error is the one expected.
  const Case cases[] = {
      {"short file first", 0, 3, false, std::errc::io_error},
      {"short file after large entries", 3, 2, false, std::errc::io_error},
      {"short file after large entries, many workers", 3, 8, false, std::errc::io_error},
      {"short file, one worker", 3, 1, false, std::errc::io_error},
      {"write fails before the short file", 3, 2, true, std::errc::bad_file_descriptor},
  };
  const std::string text = compressibleText(2 * ZipArchive::kChunkSize + 99);
  // One chunk and 10 bytes, against the four chunks claimed below: the entry breaks in its second
  // chunk, after one good chunk.
  const int cutFile =
      ::open(home.write("cut.log", compressibleText(ZipArchive::kChunkSize + 10)).c_str(),
             O_RDONLY | O_CLOEXEC);
  ASSERT_GE(cutFile, 0);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<ZipArchive::Entry> entries = {{"b/", ""}};
    for (int i = 0; i < test.largeBefore; ++i)
      entries.push_back({"b/large" + std::to_string(i), text});
    entries.push_back({.name = "b/cut.log",
                       .content = {},
                       .fd = cutFile,
                       .fileSize = 4 * ZipArchive::kChunkSize});
    // Gives the workers plenty to pack beyond the failing entry, three chunks in each. A worker
    // left waiting would show as a test that never ends.
    for (int i = 0; i < 20; ++i) entries.push_back({"b/after" + std::to_string(i), text});
    const std::string path = home.root() + "/failing.zip";
    std::error_code error;
    // The file is created first because opening it for reading does not create it. writeArchive
    // cannot be used here, as it opens its own writable descriptor.
    if (test.readOnly) {
      ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(readOnly, 0);
      error = ZipArchive::write(readOnly, entries, {.modified = kMoment, .workers = test.workers});
      ::close(readOnly);
    } else {
      error = writeArchive(path, entries, {.modified = kMoment, .workers = test.workers});
    }
    EXPECT_EQ(error, test.expected);
  }
  ::close(cutFile);
}

TEST_F(ZipArchiveTest, Zip64RecordsAreReadable) {
  const std::vector<ZipArchive::Entry> entries = {
      {"b/", ""}, {"b/text.txt", source(compressibleText(50'000))}, {"b/e", source("")}};
  const std::string path = home.root() + "/64.zip";
  // Forcing the layout covers the Zip64 records with tiny entries, which would not need them by
  // size.
  ASSERT_FALSE(writeArchive(path, entries, {.modified = kMoment, .forceZip64 = true}));
  const std::vector<ArchiveEntry> read = readWithLibzip(path);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[1].content, compressibleText(50'000));
  EXPECT_EQ(read[2].content, "");
  expectAllReadersAccept(path);
}

// The classic end record counts entries in 16 bits, up to 65,535. The 70,000 files and the folder
// make 70,001, which would wrap to 4,465, so the archive needs Zip64 here without being forced.
TEST_F(ZipArchiveTest, MoreEntriesThanTheClassicCountHolds) {
  // All the files share this one view, which keeps the test's memory small.
  const std::string_view one = source("one small log\n");
  std::vector<ZipArchive::Entry> entries = {{"b/", ""}};
  for (int i = 0; i < 70'000; ++i) entries.push_back({"b/" + std::to_string(i), one});
  const std::string path = home.root() + "/many.zip";
  ASSERT_FALSE(writeArchive(path, entries, {.modified = kMoment}));
  const std::vector<ArchiveEntry> read = readWithLibzip(path);
  ASSERT_EQ(read.size(), entries.size());
  EXPECT_EQ(read.back().name, "b/69999");
  EXPECT_EQ(read.back().content, "one small log\n");
  expectAllReadersAccept(path);
}

TEST_F(ZipArchiveTest, WriteErrorOrAbandonEndsTheArchive) {
  std::vector<ZipArchive::Entry> entries = {{"b/", ""}};
  for (int i = 0; i < 40; ++i)
    entries.push_back({"b/" + std::to_string(i), source(compressibleText(5000))});
  const std::string path = home.root() + "/broken.zip";
  // Set before the write starts, so the result does not depend on timing.
  std::atomic<bool> abandon = true;
  EXPECT_EQ(writeArchive(path, entries, {.modified = kMoment, .workers = 2, .abandon = &abandon}),
            std::errc::operation_canceled);

  // Relies on the abandoned write above having created the file. Writing to a descriptor opened
  // for reading fails with EBADF, so the same entries now end with a write error.
  const int readOnly = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  EXPECT_EQ(ZipArchive::write(readOnly, entries, {.modified = kMoment, .workers = 2}),
            std::errc::bad_file_descriptor);
  ::close(readOnly);
}

}  // namespace
