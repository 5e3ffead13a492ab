#pragma once

#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "run/run_services.h"

// Stand-ins for the run's collectors, bundle writer, upload and mail fallback, so that the window
// can be driven through whole runs in milliseconds. They run on the run's worker thread.
class FakeRunServices {
 public:
  // The seven status lines a real collection posts, in order.
  static const std::array<std::string, 7>& stageTexts();

  BuildOutcome built = BuildOutcome::made("/home/someone/Desktop/archive.zip");
  Delivery delivery = Delivery::deliveredWith("QV-8F3K-2M7P");
  MailOutcome fallback = MailOutcome::opened;
  // When set, the collection stops after posting this many status lines until release().
  int holdAfterStatuses = -1;

  // A delivery refused by the server (HTTP 503), for the fallback's screens.
  static Delivery refused();

  FakeRunServices();
  ~FakeRunServices();  // releases a held collection, so that no worker waits for nobody

  RunServices services() const;
  void release() const;

  int collections() const { return shared_->collections; }
  int builds() const { return shared_->builds; }
  int uploads() const { return shared_->uploads; }
  int fallbacks() const { return shared_->fallbacks; }
  std::string noteBuilt() const;

 private:
  struct Shared {
    std::atomic<int> collections = 0;
    std::atomic<int> builds = 0;
    std::atomic<int> uploads = 0;
    std::atomic<int> fallbacks = 0;
    std::mutex mutex;
    std::string noteBuilt;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::once_flag releasedOnce;
  };

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};
