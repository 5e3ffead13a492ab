#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "server/object_store/archive_storage.h"
#include "server/records/record_storage.h"
#include "server/symbols/symbolizer_process.h"

class CrashGroups;

// Symbolicates tickets on a thread of its own, so that an upload's answer never waits for it.
// On start it takes up the tickets left pending (received while it was not running, or whose
// symbols came meanwhile); then each ticket it is handed, in turn.
class SymbolWorker {
 public:
  using LogLine = std::function<void(std::string_view line)>;

  // The crash groups go to the PostgreSQL `database` when given, else to the folder's index.
  // The archives are read through `objectStore` when they are not in the folder, the records
  // and results through `records` when they are not (PostgreSQL).
  SymbolWorker(std::string dataFolder, LogLine log, std::string database = {},
               std::shared_ptr<ArchiveStorage> objectStore = nullptr,
               std::shared_ptr<RecordStorage> records = nullptr);
  // Finishes the ticket in hand (bounded by the symbolizer's deadline) and drops the rest:
  // they stay pending and are taken up on the next start.
  ~SymbolWorker();
  SymbolWorker(const SymbolWorker&) = delete;
  SymbolWorker& operator=(const SymbolWorker&) = delete;

  // Never blocks on symbolication.
  void enqueue(const std::string& ticket);

  // For tests: waits until the queue is empty and no ticket is in hand.
  void waitIdle();

 private:
  void work();
  void symbolicate(const std::string& ticket, CrashGroups* groups,
                   SymbolizerProcess::Session& session);

  std::string folder_;
  std::string database_;
  std::shared_ptr<ArchiveStorage> objectStore_;
  std::shared_ptr<RecordStorage> records_;
  LogLine log_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool busy_ = true;  // until the pending tickets of the start are done
  bool stopping_ = false;
  std::thread thread_;
};
