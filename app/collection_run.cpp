#include "app/collection_run.h"

#include <QMetaObject>

namespace {

using Change = std::function<void(RunState&)>;
// Posts one unit of state change to the user-interface thread; `ends` marks the run's last one.
using Post = std::function<void(Change, bool ends)>;

void performRun(const RunServices& services, const std::string& note, const Post& post) {
  const CollectedData data = services.collect([&post](const std::string& text) {
    post(
        [text](RunState& state) {
          state.statusText = text;
          state.progress = advancedProgress(state.progress);
        },
        false);
  });

  post(
      [](RunState& state) {
        state.statusText = "Building bundle...";
        state.progress = 0.75;
      },
      false);
  const Result<std::string> archive = services.build(data, note);
  if (!archive) {
    // The error's text means nothing to a musician; the status line is the whole report.
    post([](RunState& state) { state.statusText = "Failed to build bundle."; }, true);
    return;
  }

  const std::string zipURL = archive.value();
  post(
      [zipURL](RunState& state) {
        state.zipURL = zipURL;
        state.statusText = "Uploading...";
        state.progress = 0.85;
      },
      false);
  const Result<std::string> ticket = services.upload(zipURL);
  const UploadResult outcome =
      ticket ? UploadResult::uploaded(ticket.value()) : services.openMailFallback(zipURL);

  post(
      [outcome](RunState& state) {
        state.progress = 1.0;
        if (outcome.kind == UploadResult::Kind::uploaded) {
          state.ticketId = outcome.ticketId;
          state.uploadFailed = false;
        } else {
          state.uploadFailed = true;
          state.mailUnavailable = outcome.kind == UploadResult::Kind::mailUnavailable;
        }
        state.phase = Phase::done;
      },
      true);
}

}  // namespace

double advancedProgress(double progress) {
  const double next = progress + 0.15;
  return next > 0.7 ? 0.7 : next;
}

CollectionRun::CollectionRun(RunServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

CollectionRun::~CollectionRun() {
  {
    const std::lock_guard lock(mailbox_->mutex);
    mailbox_->receiver = nullptr;
  }
  // A window closed mid-run must not wait for a command that may take minutes. The worker owns
  // copies of everything it uses; steps it posted earlier die with this object's event queue.
  if (worker_.joinable()) worker_.detach();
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
  worker_ = std::thread(performRun, services_, state_.userNote, std::move(post));
}

void CollectionRun::apply(const Change& change, bool ends) {
  change(state_);
  emit stateChanged();
  if (ends) emit runEnded();
}
