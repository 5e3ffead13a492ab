/*
 * Reads an archive back through independent readers: libzip in this process, which yields the
 * entries with their content and metadata, and unzip and Python through the shell, which yield an
 * exit status. Trouble inside libzip becomes a non-fatal test failure and the entries read so far
 * are still returned, so callers should check the count before indexing.
 */
#include "tests/bundle/archive_reader.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

// A command ended by a signal gives -1, so 0 stands for success alone. A tool that is not
// installed gives the shell's 127.
int runShell(const std::string& line) {
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Test paths come from mkdtemp and hold no single quote.
std::string quoted(const std::string& path) {
  return "'" + path + "'";
}

std::string readEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
  std::string content(size, '\0');
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) {
    ADD_FAILURE() << "libzip cannot open entry " << index << ": " << zip_strerror(archive);
    return {};
  }
  const zip_int64_t read = zip_fread(file, content.data(), size);
  char extra = 0;
  // Reading past the end makes libzip check the CRC.
  const zip_int64_t more = zip_fread(file, &extra, 1);
  // A failed read returns -1, which differs from any size, and an empty entry passes with 0 and 0.
  if (read != static_cast<zip_int64_t>(size) || more != 0) {
    ADD_FAILURE() << "libzip read of entry " << index << " failed: " << zip_file_strerror(file);
  }
  zip_fclose(file);
  return content;
}

}  // namespace

std::vector<ArchiveEntry> readWithLibzip(const std::string& path) {
  int errorCode = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &errorCode);
  if (archive == nullptr) {
    ADD_FAILURE() << "libzip cannot open " << path << ", error " << errorCode;
    return {};
  }
  std::vector<ArchiveEntry> entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The raw flag returns the name's bytes as stored, without conversion to UTF-8.
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0) {
      ADD_FAILURE() << "libzip cannot stat entry " << i << ": " << zip_strerror(archive);
      // Leaves the loop instead of returning, so the archive is still released below.
      break;
    }
    ArchiveEntry entry{.name = stat.name,
                       .content = readEntry(archive, index, stat.size),
                       .method = stat.comp_method,
                       .modified = stat.mtime};
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, index, 0, &system, &attributes);
    // For Unix entries the high 16 bits hold the file mode: 0x81A40000 gives 0x81A4, octal 100644.
    if (system == ZIP_OPSYS_UNIX) entry.unixMode = attributes >> 16;
    entries.push_back(std::move(entry));
  }
  // Closes without writing anything. Names were copied into the entries, since libzip's pointers
  // end here.
  zip_discard(archive);
  return entries;
}

// GoogleTest finds this by argument type. It prints the content's size, not its bytes, and the
// mode in octal.
void PrintTo(const ArchiveEntry& entry, std::ostream* out) {
  *out << "{" << entry.name << ", " << entry.content.size() << " bytes, mode " << std::oct
       << entry.unixMode << std::dec << ", method " << entry.method << ", modified "
       << entry.modified << "}";
}

std::vector<std::string> entryNames(const std::vector<ArchiveEntry>& entries) {
  std::vector<std::string> names;
  for (const ArchiveEntry& entry : entries) names.push_back(entry.name);
  return names;
}

int unzipTest(const std::string& path) {
  return runShell("unzip -t -qq " + quoted(path));
}

int unzipInto(const std::string& path, const std::string& folder) {
  return runShell("unzip -qq " + quoted(path) + " -d " + quoted(folder));
}

int pythonZipfileTest(const std::string& path) {
  // testzip gives None when all entries pass, and an exception also ends Python with a non-zero
  // status.
  return runShell(
      "python3 -c 'import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1]) as z:\n"
      "    sys.exit(1 if z.testzip() is not None else 0)' " +
      quoted(path));
}

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // The error code turns a missing folder into an empty range instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
