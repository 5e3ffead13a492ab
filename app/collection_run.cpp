#include "app/collection_run.h"

#include <QCoreApplication>
#include <QPointer>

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
  // A window closed mid-run must not wait for a command that may take minutes; the worker
  // touches nothing of this object, and its posts find the guard empty.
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

  // Posted steps are queued on the application object, which outlives every window, and
  // applied only while this run still exists.
  Post post = [guard = QPointer<CollectionRun>(this)](Change change, bool ends) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;  // the program is ending; nobody is left to show it
    QMetaObject::invokeMethod(
        application,
        [guard, change = std::move(change), ends] {
          if (guard) guard->apply(change, ends);
        },
        Qt::QueuedConnection);
  };
  worker_ = std::thread(performRun, services_, state_.userNote, std::move(post));
}

void CollectionRun::apply(const Change& change, bool ends) {
  change(state_);
  emit stateChanged();
  if (ends) emit runEnded();
}
