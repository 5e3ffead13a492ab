/*
 * Makes the callbacks that stand in for a run's real work: each counts its call and returns a
 * canned result at once, except that the collection can be held part-way. Counters, the recorded
 * note and the release signal live in one Shared object that the callbacks own jointly with the
 * fake.
 */
#include "tests/app/fake_run_services.h"

#include <chrono>

namespace {

CollectedData cannedData() {
  CollectedData data;
  data.files.lunaErrors = "(no errors found in LUNA logs)";
  data.commands.auvalOutput = "auval not found or failed";
  data.commands.system.mac.macOSVersion = "14.5";
  return data;
}

}  // namespace

const std::array<std::string, 7>& FakeRunServices::stageTexts() {
  static const std::array<std::string, 7> texts = {
      "Gathering system info...",     "Reading LUNA logs...",         "Running auval...",
      "Checking crash reports...",    "Reading system audio info...", "Reading AU system log...",
      "Listing installed plugins...",
  };
  return texts;
}

Delivery FakeRunServices::refused() {
  return Delivery::notDelivered(
      {UploadFailure::Kind::httpStatus, {}, "support.quorvel.test:443", 503, ""});
}

FakeRunServices::FakeRunServices() = default;

FakeRunServices::~FakeRunServices() {
  release();
}

void FakeRunServices::release() const {
  // A promise can be fulfilled only once and throws the second time; call_once lets a test release
  // by hand and the destructor do so again.
  std::call_once(shared_->releasedOnce, [this] { shared_->release.set_value(); });
}

std::string FakeRunServices::noteBuilt() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->noteBuilt;
}

RunServices FakeRunServices::services() const {
  return RunServices{
      .collect =
          [shared = shared_, hold = holdAfterStatuses](const StatusPoster& post) {
            ++shared->collections;
            // The wait comes before the post: a hold of 2 posts stages 0 and 1, then stops ahead
            // of the third line. The default of -1 matches no stage.
            for (int stage = 0; stage < 7; ++stage) {
              // Bounded, so that a test that forgets to release cannot hang the suite.
              if (stage == hold) shared->released.wait_for(std::chrono::seconds(30));
              post(stageTexts()[stage]);
            }
            return cannedData();
          },
      .build =
          [shared = shared_, built = built](const CollectedData&, const std::string& note,
                                            const BundleBuilder::BuildOptions&) {
            ++shared->builds;
            // The note is written on the worker thread while a test may be reading it through
            // noteBuilt().
            const std::lock_guard lock(shared->mutex);
            shared->noteBuilt = note;
            return built;
          },
      .upload =
          [shared = shared_, delivery = delivery](const std::string&) {
            ++shared->uploads;
            return delivery;
          },
      .openMailFallback =
          [shared = shared_, fallback = fallback](const std::string&) {
            ++shared->fallbacks;
            return fallback;
          },
  };
}
