#include "server/symbols/symbol_worker.h"

#include "server/postgres/index_stores.h"
#include "server/symbols/ticket_symbolication.h"

namespace {

// Uploads come one a second at the busiest; past this many waiting the server is far behind,
// and the rest is left pending for the next start rather than held in memory.
constexpr std::size_t kMostQueued = 10'000;

}  // namespace

SymbolWorker::SymbolWorker(std::string dataFolder, LogLine log, std::string database,
                           std::shared_ptr<ArchiveStorage> objectStore,
                           std::shared_ptr<RecordStorage> records)
    : folder_(std::move(dataFolder)),
      database_(std::move(database)),
      objectStore_(std::move(objectStore)),
      records_(recordsOr(std::move(records), folder_)),
      log_(std::move(log)),
      thread_([this] { work(); }) {}

SymbolWorker::~SymbolWorker() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SymbolWorker::enqueue(const std::string& ticket) {
  {
    const std::lock_guard lock(mutex_);
    if (queue_.size() >= kMostQueued) return;
    queue_.push_back(ticket);
  }
  changed_.notify_all();
}

void SymbolWorker::waitIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_ || (queue_.empty() && !busy_); });
}

void SymbolWorker::symbolicate(const std::string& ticket, CrashGroups* groups,
                               SymbolizerProcess::Session& session) {
  const TicketSymbolication::Outcome outcome = TicketSymbolication::run(
      folder_, ticket, groups, &session, objectStore_.get(), records_.get());
  if (!outcome.error.empty()) {
    log_("symbolication of " + ticket + " failed: " + outcome.error);
  } else if (outcome.reports > 0) {
    log_("symbolicated " + ticket + ": " + std::to_string(outcome.symbolicated) + " of " +
         std::to_string(outcome.reports) + " crash reports, " +
         std::to_string(outcome.missingSymbols) + " waiting for symbols");
  }
}

void SymbolWorker::work() {
  std::unique_ptr<CrashGroups> groups;
  try {
    groups = IndexStores::openCrashGroups(folder_, database_);
  } catch (const std::exception& error) {
    log_(std::string("crash groups not kept: ") + error.what());
  }
  SymbolizerProcess::Session session;
  std::deque<std::string> startup;
  for (std::string& ticket :
       TicketSymbolication::pending(folder_, objectStore_.get(), records_.get()))
    startup.push_back(ticket);
  std::unique_lock lock(mutex_);
  for (;;) {
    busy_ = !startup.empty();
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty() || !startup.empty(); });
    if (stopping_) return;
    std::deque<std::string>& from = queue_.empty() ? startup : queue_;
    const std::string ticket = std::move(from.front());
    from.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      symbolicate(ticket, groups.get(), session);
    } catch (const std::exception& error) {
      log_("symbolication of " + ticket + " failed: " + error.what());
    }
    lock.lock();
  }
}
