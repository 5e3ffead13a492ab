#include "bundle/zip_archive.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "bundle/entry_packer.h"
#include "bundle/ordered_output.h"

namespace ZipArchive {
namespace {

unsigned workerCount(const Options& options, std::size_t entries) {
  const unsigned wanted =
      options.workers != 0 ? options.workers : std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>(wanted, std::max<std::size_t>(entries, 1)));
}

// Takes the next entry not yet claimed, packs it, and appends it when its turn comes, until the
// entries run out or another worker has failed.
void packEntries(const std::vector<Entry>& entries, std::atomic<std::size_t>& next,
                 OrderedOutput& output, int level) {
  EntryPacker packer(level);
  while (true) {
    const std::size_t index = next.fetch_add(1);
    if (index >= entries.size() || output.failed()) return;
    const Entry& entry = entries[index];
    Result<EntryPacker::Packed> packed = EntryPacker::Packed{};
    if (entry.name.empty() || entry.name.back() != '/') packed = packer.pack(entry.sourcePath);
    if (!output.waitForTurn(index)) return;
    output.finishTurn(index, packed ? output.append(entry.name, packed.value()) : packed.error());
  }
}

}  // namespace

std::error_code write(int fd, const std::vector<Entry>& entries, const Options& options) {
  OrderedOutput output(fd, ZipFormat::dosTime(options.modified), options.forceZip64);
  std::atomic<std::size_t> next = 0;
  std::vector<std::thread> workers;
  const unsigned count = workerCount(options, entries.size());
  for (unsigned i = 1; i < count; ++i) {
    try {
      workers.emplace_back(packEntries, std::cref(entries), std::ref(next), std::ref(output),
                           options.level);
    } catch (const std::system_error&) {
      break;  // fewer workers only make it slower; this thread still packs everything
    }
  }
  packEntries(entries, next, output, options.level);
  for (std::thread& worker : workers) worker.join();
  return output.finish();
}

}  // namespace ZipArchive
