// The zip writer: random entries (names, contents, folders), compression level, workers and
// ZIP64 records are written to memory, then read back with libzip with its consistency checks
// on; every name and every content must come back exactly, in order.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "bundle/zip_archive.h"
#include "tests/fuzz/fuzz_home.h"

namespace {

// The drawn count runs from 0 up to this, so an archive without entries is tested too.
constexpr std::size_t kMostEntries = 24;
constexpr std::size_t kLongestName = 200;

// What one entry must read back as. The writer's input is built from this list, and compare()
// checks the archive against the same list.
struct Written {
  std::string name;
  std::string content;
};

// Each name is repaired in steps: valid UTF-8, no control characters, not empty, and last of all
// unique. Uniqueness has to come last because the earlier repairs can make two names alike:
// "a\x01" and "a_" both end up as "a_".
std::vector<Written> drawEntries(FuzzedDataProvider& input) {
  std::vector<Written> entries(input.ConsumeIntegralInRange<std::size_t>(0, kMostEntries));
  std::set<std::string> names;
  for (Written& entry : entries) {
    entry.name = input.ConsumeRandomLengthString(kLongestName);
    // Names are UTF-8 text. libzip refuses an archive with a name twice (the bundle never writes
    // one) and a UTF-8 name that holds a control character; a folder carries no data.
    if (!Text::isValidUtf8(entry.name)) entry.name = "not UTF-8";
    // Without the cast, a signed char from 0x80 up would count as less than 0x20, and the bytes of
    // multi-byte characters would be overwritten, which breaks the UTF-8 just checked.
    std::replace_if(
        entry.name.begin(), entry.name.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '_');
    if (entry.name.empty()) entry.name = "empty";
    while (!names.insert(entry.name).second) entry.name.insert(0, "_");
    // A repeated name grows at the front, so a folder's closing slash survives: a second "a/"
    // becomes "_a/" and still gets no content.
    if (!entry.name.ends_with('/')) entry.content = input.ConsumeRandomLengthString();
  }
  return entries;
}

// The seek to the end yields the size and leaves the offset there; pread brings its own offset, so
// no seek back is needed.
std::string archiveBytes(int fd) {
  std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  FuzzHome::expect(::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
                   "the archive reads back");
  return bytes;
}

// The buffer gets the size that libzip reports, so a short read and the -1 of a failed one both
// miss the expected count.
std::string readEntry(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  FuzzHome::expect(zip_stat_index(archive, index, 0, &stat) == 0, "libzip stats the entry");
  std::string content(stat.size, '\0');
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  FuzzHome::expect(file != nullptr, "libzip opens the entry");
  const zip_int64_t read = zip_fread(file, content.data(), content.size());
  zip_fclose(file);
  FuzzHome::expect(read == static_cast<zip_int64_t>(content.size()), "libzip reads the entry");
  return content;
}

void compare(const std::string& bytes, const std::vector<Written>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads from the caller's bytes in place, so they
  // must live until the archive is discarded.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  FuzzHome::expect(source != nullptr, "a libzip source");
  zip_t* archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  // The archive takes over the source only when the open succeeds; after a failure it still has to
  // be freed here.
  if (archive == nullptr) {
    zip_source_free(source);
    FuzzHome::fail(zip_error_strerror(&error));
  }
  FuzzHome::expect(zip_get_num_entries(archive, 0) == static_cast<zip_int64_t>(entries.size()),
                   "every entry is in the archive");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The raw flag returns the stored name bytes without any conversion, so the comparison is byte
    // for byte.
    const char* name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    FuzzHome::expect(name != nullptr && entries[i].name == name, "names come back in order");
    FuzzHome::expect(readEntry(archive, i) == entries[i].content, "contents come back");
  }
  zip_discard(archive);
  zip_error_fini(&error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  ZipArchive::Options options;
  // The bounds are 1980-01-02 and 2107-12-31 UTC, a day inside either end of what MS-DOS time can
  // hold, so a shift to local time stays in range.
  options.modified =
      FileAccess::TimePoint(std::chrono::seconds(input.ConsumeIntegralInRange<std::int64_t>(
          315'619'200, 4'354'732'800)));  // within MS-DOS time
  // One level below and one above the supported range are drawn as well; the writer must still
  // produce a readable archive for them.
  options.level = input.ConsumeIntegralInRange(ChunkPacker::levels().lowest - 1,
                                               ChunkPacker::levels().highest + 1);
  options.workers = input.ConsumeIntegralInRange(1u, 3u);
  options.forceZip64 = input.ConsumeBool();
  const std::vector<Written> written = drawEntries(input);
  std::vector<ZipArchive::Entry> entries;
  for (const Written& entry : written) entries.push_back({entry.name, entry.content});

  const int fd = ::memfd_create("fuzz.zip", MFD_CLOEXEC);
  FuzzHome::expect(fd >= 0, "a memory file");
  const std::error_code error = ZipArchive::write(fd, entries, options);
  // The bytes are fetched only after a successful write, and the descriptor is closed before the
  // error is judged.
  const std::string bytes = error ? std::string() : archiveBytes(fd);
  ::close(fd);
  FuzzHome::expect(!error, "the archive is written");
  compare(bytes, written);
  return 0;
}
