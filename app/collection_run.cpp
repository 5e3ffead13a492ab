#include "app/collection_run.h"

#include <QMetaObject>
#include <exception>
#include <optional>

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

std::optional<std::string> build(const RunServices& services, const CollectedData* data,
                                 const std::string& note) {
  if (data == nullptr) return std::nullopt;
  try {
    Result<std::string> archive = services.build(*data, note);
    // The error's text means nothing to a musician; the status line is the whole report.
    return archive ? std::optional(std::move(archive).value()) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

UploadResult deliver(const RunServices& services, const std::string& zipURL) {
  try {
    const Result<std::string> ticket = services.upload(zipURL);
    if (ticket) return UploadResult::uploaded(ticket.value());
  } catch (const std::exception&) {
    // An upload that threw failed like any other: the archive still goes by e-mail.
  }
  try {
    return services.openMailFallback(zipURL);
  } catch (const std::exception&) {
    return UploadResult::mailUnavailable();
  }
}

void postEnd(const Post& post, const UploadResult& outcome) {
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

void performRun(const RunServices& services, const std::string& note, const Post& post) {
  std::optional<CollectedData> data = collect(services, post);
  post(
      [](RunState& state) {
        state.statusText = "Building bundle...";
        state.progress = 0.75;
      },
      false);
  const std::optional<std::string> zipURL = build(services, data ? &*data : nullptr, note);
  // The record's log snapshots take disk space until it goes; the upload needs only the archive.
  data.reset();
  if (!zipURL) {
    post([](RunState& state) { state.statusText = "Failed to build bundle."; }, true);
    return;
  }
  post(
      [zipURL = *zipURL](RunState& state) {
        state.zipURL = zipURL;
        state.statusText = "Uploading...";
        state.progress = 0.85;
      },
      false);
  postEnd(post, deliver(services, *zipURL));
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
  worker_ = std::thread(performRun, services_, state_.userNote, std::move(post));
}

void CollectionRun::apply(const Change& change, bool ends) {
  change(state_);
  if (ends) ended_ = true;
  emit stateChanged();
  if (ends) emit runEnded();
}
