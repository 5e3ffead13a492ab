#include "run/collection_run.h"

#include <QMetaObject>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace {

using Change = std::function<void(RunState&)>;
// Posts one unit of state change to the user-interface thread; `ends` marks the run's last one.
using Post = std::function<void(Change, bool ends)>;

void postStatus(const Post& post, const std::string& text) {
  post(
      [text](RunState& state) {
        state.statusText = text;
        state.progress = advancedProgress(state.progress);
      },
      false);
}

// The collectors never fail, but memory can run out on a huge log; without its record the run
// cannot build a bundle, and says so rather than ending the program.
std::optional<CollectedData> collect(const RunServices& services, const Post& post) {
  try {
    return services.collect([&post](const std::string& text) { postStatus(post, text); });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

BundleBuilder::BuildOptions buildOptionsOf(const RunOptions& options) {
  return {.redact = options.redact, .folder = options.outputFolder, .clock = options.clock};
}

BuildOutcome build(const RunServices& services, const RunOptions& options,
                   const CollectedData* data, const std::string& note) {
  const auto failed = [](auto error) { return BuildOutcome::failed({make_error_code(error), {}}); };
  // Without its record the run cannot build a bundle (the collection ran out of memory).
  if (data == nullptr) return failed(std::errc::not_enough_memory);
  try {
    return services.build(*data, note, buildOptionsOf(options));
  } catch (const std::bad_alloc&) {
    return failed(std::errc::not_enough_memory);
  } catch (const std::exception&) {
    return failed(BuildError::zipFailed);
  }
}

Delivery attempt(const RunServices& services, const std::string& archivePath) {
  try {
    return services.upload(archivePath);
  } catch (const std::exception&) {
    // An upload that threw failed like any other: the archive still goes by e-mail.
    const std::error_code code = make_error_code(std::errc::io_error);
    return Delivery::notDelivered({UploadFailure::Kind::archiveUnreadable, code, {}, 0, {}});
  }
}

Delivery deliver(const RunServices& services, const std::string& archivePath) {
  Delivery delivery = attempt(services, archivePath);
  if (delivery.delivered()) return delivery;
  try {
    delivery.fallback = services.openMailFallback(archivePath);
  } catch (const std::exception&) {
    delivery.fallback = MailOutcome::unavailable;
  }
  return delivery;
}

void postEnd(const Post& post, Delivery delivery) {
  post(
      [delivery = std::move(delivery)](RunState& state) {
        state.progress = 1.0;
        state.delivery = delivery;
        state.phase = Phase::done;
      },
      true);
}

// The archive's size, for the command line's word on an attachment too large for e-mail.
std::optional<std::uint64_t> sizeOf(const std::string& archive) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(archive, error);
  if (error) return std::nullopt;
  return size;
}

// The command line's --no-upload: the archive is the end of the run.
void postArchived(const Post& post, const std::string& archivePath) {
  post(
      [archivePath, bytes = sizeOf(archivePath)](RunState& state) {
        state.archivePath = archivePath;
        state.archiveBytes = bytes;
        state.progress = 1.0;
        state.phase = Phase::done;
      },
      true);
}

void postBuildFailure(const Post& post, const BuildFailure& failure) {
  post(
      [failure](RunState& state) {
        state.statusText = "Failed to build bundle.";
        state.buildFailure = failure;
      },
      true);
}

// A thread that drops the record; the record is dropped at once when no thread can be started.
std::jthread releaseInBackground(std::optional<CollectedData>& data) {
  try {
    return std::jthread([record = std::move(data)]() mutable { record.reset(); });
  } catch (const std::system_error&) {
    data.reset();
    return {};
  }
}

void performRun(const RunServices& services, const RunOptions& options, const std::string& note,
                const Post& postNow) {
  std::optional<CollectedData> data = collect(services, postNow);
  postNow(
      [](RunState& state) {
        state.statusText = "Building bundle...";
        state.progress = 0.75;
      },
      false);
  const BuildOutcome built = build(services, options, data ? &*data : nullptr, note);
  // The upload needs only the archive. Removing the record's log snapshots frees the pages of
  // every raw log, a tenth of a second on a large home, so it overlaps the delivery; the run's
  // last step waits for it, so that nothing the run made outlives the run.
  std::jthread releasing = releaseInBackground(data);
  const Post post = [&releasing, &postNow](Change change, bool ends) {
    if (ends && releasing.joinable()) releasing.join();
    postNow(std::move(change), ends);
  };
  if (built.failure) return postBuildFailure(post, *built.failure);
  const std::string& archivePath = built.archivePath;
  if (!options.upload || !services.upload) return postArchived(post, archivePath);
  post(
      [archivePath, bytes = sizeOf(archivePath)](RunState& state) {
        state.archivePath = archivePath;
        state.archiveBytes = bytes;
        state.statusText = "Uploading...";
        state.progress = 0.85;
      },
      false);
  postEnd(post, deliver(services, archivePath));
}

}  // namespace

double advancedProgress(double progress) {
  const double next = progress + 0.15;
  return next > 0.7 ? 0.7 : next;
}

CollectionRun::CollectionRun(RunServices services, RunOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), services_(std::move(services)) {}

CollectionRun::~CollectionRun() {
  {
    const std::lock_guard lock(mailbox_->mutex);
    mailbox_->receiver = nullptr;
  }
  if (!worker_.joinable()) return;
  // A finished run's worker has nothing left to do. A window closed mid-run must not wait for a
  // command that may take minutes: the worker owns copies of everything it uses, and steps it
  // posted earlier die with this object's event queue.
  if (ended_) {
    worker_.join();
  } else {
    worker_.detach();
  }
}

void CollectionRun::setUserNote(std::string note) {
  if (state_.userNote == note) return;
  state_.userNote = std::move(note);
  emit stateChanged();
}

void CollectionRun::startCollection() {
  if (state_.phase != Phase::ready) return;
  state_.phase = Phase::working;
  state_.progress = 0.0;
  emit stateChanged();

  mailbox_->receiver = this;
  Post post = [mailbox = mailbox_](Change change, bool ends) {
    const std::lock_guard lock(mailbox->mutex);
    if (mailbox->receiver == nullptr) return;
    CollectionRun* run = mailbox->receiver;
    QMetaObject::invokeMethod(
        run, [run, change = std::move(change), ends] { run->apply(change, ends); },
        Qt::QueuedConnection);
  };
  worker_ = std::thread(performRun, services_, options_, state_.userNote, std::move(post));
}

void CollectionRun::apply(const Change& change, bool ends) {
  change(state_);
  if (ends) ended_ = true;
  emit stateChanged();
  if (ends) emit runEnded();
}
