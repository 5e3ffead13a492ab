#pragma once

#include <zip.h>

#include <memory>

// libzip's archive and entry handles, closed on every way out. An archive opened only to be read
// is discarded, never written back.
namespace ZipHandles {

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

}  // namespace ZipHandles
