#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "server/desk/archive_entries.h"
#include "server/desk/file_lines.h"
#include "tests/server/desk/desk_fixture.h"
#include "tests/support/loopback/sample_zip.h"

namespace {

using FilesTest = DeskTest;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string numberedLines(int count) {
  std::string text;
  for (int line = 1; line <= count; ++line) text += "line " + std::to_string(line) + "\n";
  return text;
}

// The entry's bytes as libzip reads them, independently of the desk.
std::string entryBytes(const std::string& archive, zip_uint64_t index) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return {};
  zip_stat_t stat;
  zip_stat_index(zip, index, 0, &stat);
  std::string bytes(stat.size, '\0');
  zip_file_t* file = zip_fopen_index(zip, index, 0);
  const zip_int64_t read = zip_fread(file, bytes.data(), bytes.size());
  zip_fclose(file);
  zip_discard(zip);
  bytes.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
  return bytes;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(FilesTest, AFileIsShownByPagesOfLinesEscaped) {
  const std::string log = numberedLines(1200) + "<script>alert(1)</script>\t\xFF\xE2\x80\xAE end";
  const std::string ticket = addArchive(zipHolding({{"bundle/", ""}, {"bundle/LUNA.log", log}}));
  const Session session = signIn();
  const std::string base = "/tickets/" + ticket + "/files/1";

  const httplib::Result first = get(base, session.cookie);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  EXPECT_TRUE(
      contains(first->body, "<th scope=\"row\" class=\"line-number\">1</th><td><pre>line 1<"));
  EXPECT_TRUE(contains(first->body, ">500</th><td><pre>line 500<"));
  EXPECT_FALSE(contains(first->body, "line 501<"));
  EXPECT_TRUE(contains(first->body, "href=\"" + base + "?page=2\""));
  EXPECT_FALSE(contains(first->body, "rel=\"prev\""));

  const httplib::Result last = get(base + "?page=3", session.cookie);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->status, 200);
  EXPECT_TRUE(contains(last->body, ">1001</th><td><pre>line 1001<"));
  EXPECT_TRUE(contains(last->body,
                       ">1201</th><td><pre>&lt;script&gt;alert(1)&lt;/script&gt;\t"
                       "\xEF\xBF\xBD\\u202e end</pre>"));
  EXPECT_FALSE(contains(last->body, "rel=\"next\""));
  EXPECT_TRUE(contains(last->body, "href=\"" + base + "?page=2\""));

  const httplib::Result past = get(base + "?page=9", session.cookie);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 200);
  EXPECT_FALSE(contains(past->body, "<pre>line"));

  for (const std::string& missing :
       std::vector<std::string>{"/files/0", "/files/2", "/files/99999999999"}) {
    SCOPED_TRACE(missing);
    const httplib::Result answer = get("/tickets/" + ticket + missing, session.cookie);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
  }
}

TEST_F(FilesTest, DownloadsCarryTheRealBytes) {
  std::string binary;
  for (std::size_t i = 0; i < 300000; ++i) binary += static_cast<char>((i * 7919) % 251);
  const std::string ticket = addArchive(zipHolding(
      {{"bundle/SUMMARY.md", "# Summary\n"}, {"bundle/raw/../../evil \"name\".bin", binary}}));
  const std::string archive = dataFolder + "/" + ticket + ".zip";
  const Session session = signIn();

  const httplib::Result file = get("/tickets/" + ticket + "/files/1/download", session.cookie);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->status, 200);
  EXPECT_EQ(file->body, entryBytes(archive, 1));
  EXPECT_EQ(file->body.size(), binary.size());
  EXPECT_EQ(file->get_header_value("Content-Disposition"),
            "attachment; filename=\"evil__name_.bin\"");
  EXPECT_EQ(file->get_header_value("Content-Type"), "application/octet-stream");

  const httplib::Result whole = get("/tickets/" + ticket + "/archive", session.cookie);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, fileBytes(archive));
  EXPECT_EQ(whole->get_header_value("Content-Disposition"),
            "attachment; filename=\"" + ticket + ".zip\"");

  std::vector<std::string> downloads;
  for (const AuditEvent& event : auditOf(ticket)) {
    if (event.action == "download") downloads.push_back(event.detail);
  }
  EXPECT_EQ(downloads,
            (std::vector<std::string>{"archive", "file bundle/raw/../../evil \"name\".bin"}));
}

// The same name twice, as no zip writer makes it: the second entry renamed in both its local
// header and its central directory record, which no checksum covers.
std::string withTwiceTheName(std::vector<ZipEntry> entries, const std::string& name,
                             const std::string& standIn) {
  std::string bytes = zipHolding(entries);
  for (std::size_t at = bytes.find(standIn); at != std::string::npos;
       at = bytes.find(standIn, at + name.size())) {
    bytes.replace(at, standIn.size(), name);
  }
  return bytes;
}

// The address a script builds from an entry's name, percent-decoded once by the desk and matched
// exactly against the archive's names, never resolved as a path. Digits stay an index.
TEST_F(FilesTest, AFileIsFoundByItsExactNameAndHostileNamesFindNothing) {
  const std::string archiveBytes = withTwiceTheName({{"bundle/", ""},
                                                     {"bundle/raw/log.txt", "log by name\n"},
                                                     {"bundle/raw/../../evil.txt", "dotted name\n"},
                                                     {"bundle/a b%2e#?.txt", "odd name\n"},
                                                     {"bundle/download", "literally download\n"},
                                                     {"back\\slash.txt", "backslash name\n"},
                                                     {"7", "named seven\n"},
                                                     {"dup.txt", "first of two\n"},
                                                     {"dup.txx", "second of two\n"}},
                                                    "dup.txt", "dup.txx");
  const std::string ticket = addArchive(archiveBytes);
  const Session session = signIn();
  struct Case {
    std::string path;  // after /tickets/TICKET/files/
    int status;
    std::string says;  // in the page, or the whole body of a download
    bool download = false;
  };
  const Case cases[] = {
      {"bundle/raw/log.txt", 200, "log by name"},
      {"bundle%2Fraw%2Flog.txt", 200, "log by name"},
      {"bundle/raw/log.txt?download=1", 200, "log by name\n", true},
      {"bundle/raw/log.txt?download=0", 200, "log by name"},
      {"bundle/raw/log.txt/download", 404, "no file at this address"},
      {"bundle/download", 200, "literally download"},
      {"bundle/download?download=1", 200, "literally download\n", true},
      {"bundle/a%20b%252e%23%3F.txt", 200, "odd name"},
      {"bundle/a%20b..txt", 404, "no file at this address"},
      {"bundle/raw/..%2F..%2Fevil.txt", 200, "dotted name"},
      {"evil.txt", 404, "no file at this address"},
      {"bundle/evil.txt", 404, "no file at this address"},
      {"back%5Cslash.txt", 200, "backslash name"},
      {"bundle%5Craw%5Clog.txt", 404, "no file at this address"},
      {"..", 404, "no file at this address"},
      {"%2e%2e/", 404, "no file at this address"},
      {"%2e%2e%2f%2e%2e%2fetc%2fpasswd", 404, "no file at this address"},
      {"..%5C..%5Cwindows%5Cwin.ini", 404, "no file at this address"},
      {"bundle/raw/log.txt%00", 400, "does not name a ticket and a file"},
      {"%00", 400, "does not name a ticket and a file"},
      {"bundle/", 404, "no file at this address"},
      {"bundle//raw/log.txt", 404, "no file at this address"},
      {"BUNDLE/raw/log.txt", 404, "no file at this address"},
      {std::string(1900, 'a'), 404, "no file at this address"},
      {std::string(3000, 'a'), 414, "longer than the desk accepts"},
      {"1", 200, "log by name"},
      {"%31", 200, "log by name"},
      {"7", 200, "first of two"},
      {"6?download=1", 200, "named seven\n", true},
      {"8", 200, "second of two"},
      {"dup.txt", 200, "first of two"},
      {"dup.txt?download=1", 200, "first of two\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 60));
    const httplib::Result answer = get("/tickets/" + ticket + "/files/" + c.path, session.cookie);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.download) {
      EXPECT_EQ(answer->body, c.says);
      EXPECT_TRUE(answer->get_header_value("Content-Disposition").starts_with("attachment; "));
    } else {
      EXPECT_TRUE(contains(answer->body, c.says)) << answer->body.substr(0, 2000);
      EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8");
    }
  }
}

TEST(FileLines, APageStopsAtTheBoundOfBytesUnpacked) {
  TempHome home;
  const std::string path = home.root() + "/long.zip";
  writeFile(path,
            zipHolding({{"one-line.log", std::string(3 << 20, 'a')}, {"short.log", "a\nb\nc"}}));
  const std::optional<ArchiveEntries> archive = ArchiveEntries::open(path);
  ASSERT_TRUE(archive);
  std::optional<ArchiveEntries::Stream> stream = archive->stream(0);
  ASSERT_TRUE(stream);
  const FileLines::Page bounded = FileLines::read(*stream, 2, 1 << 20);
  EXPECT_TRUE(bounded.scanLimitReached);
  EXPECT_TRUE(bounded.lines.empty());

  std::optional<ArchiveEntries::Stream> whole = archive->stream(0);
  ASSERT_TRUE(whole);
  const FileLines::Page cut = FileLines::read(*whole, 1);
  ASSERT_EQ(cut.lines.size(), 1u);
  EXPECT_TRUE(cut.lines[0].cut);
  EXPECT_EQ(cut.lines[0].text.size(), FileLines::kMostLineBytes);

  std::optional<ArchiveEntries::Stream> shortStream = archive->stream(1);
  ASSERT_TRUE(shortStream);
  const FileLines::Page all = FileLines::read(*shortStream, 1);
  ASSERT_EQ(all.lines.size(), 3u);
  EXPECT_EQ(all.lines[2].text, "c");
  EXPECT_FALSE(all.more);
}

}  // namespace
