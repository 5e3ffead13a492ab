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

bool abandoned(const Options& options) {
  return options.abandon != nullptr && options.abandon->load(std::memory_order_relaxed);
}

// Takes the next entry not yet claimed, packs it, and appends it when its turn comes, until the
// entries run out, another worker has failed or the archive is abandoned.
void packEntries(const std::vector<Entry>& entries, std::atomic<std::size_t>& next,
                 OrderedOutput& output, const Options& options) {
  EntryPacker packer(options.level);
  while (true) {
    const std::size_t index = next.fetch_add(1);
    if (index >= entries.size() || output.failed()) return;
    std::error_code error;
    if (!packer.ready()) error = std::make_error_code(std::errc::not_enough_memory);
    if (abandoned(options)) error = std::make_error_code(std::errc::operation_canceled);
    const EntryPacker::Packed packed =
        error ? EntryPacker::Packed{} : packer.pack(entries[index].content);
    if (!output.waitForTurn(index)) return;
    output.finishTurn(index, error ? error : output.append(entries[index].name, packed));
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
                           std::cref(options));
    } catch (const std::system_error&) {
      break;  // fewer workers only make it slower; this thread still packs everything
    }
  }
  packEntries(entries, next, output, options);
  for (std::thread& worker : workers) worker.join();
  return output.finish();
}

}  // namespace ZipArchive
