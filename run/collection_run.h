#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "run/run_options.h"
#include "run/run_services.h"
#include "run/run_state.h"

// One collection run from the button press to the done screen, without any widget, so that the
// window and the command-line front end share it. Owns the state fields; every write to them
// happens on the thread this object lives on (the user-interface thread), one step at a time,
// in the order the steps were posted, each followed by stateChanged().
class CollectionRun : public QObject {
  Q_OBJECT

 public:
  explicit CollectionRun(RunServices services = RunServices::real(), RunOptions options = {},
                         QObject* parent = nullptr);
  ~CollectionRun() override;

  const RunState& state() const { return state_; }

  // True from the start of the run until its last state change has been applied.
  bool inFlight() const { return state_.phase != Phase::ready && !ended_; }

  // The note field's binding: every edit writes the whole text.
  void setUserNote(std::string note);

  // Moves to the working phase and starts the run on a worker thread. A window shows at most one
  // run: later calls do nothing.
  void startCollection();

 signals:
  void stateChanged();
  // After the run's last state change: the done phase, or the build failure's status line.
  void runEnded();

 private:
  using Change = std::function<void(RunState&)>;

  void apply(const Change& change, bool ends);

  // Where the worker posts its steps. The destructor empties it, so a worker that outlives its
  // window (closed mid-run) posts nowhere instead of to a destroyed object.
  struct Mailbox {
    std::mutex mutex;
    CollectionRun* receiver = nullptr;
  };

  RunOptions options_;
  RunServices services_;
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  RunState state_;
  bool ended_ = false;
  std::thread worker_;
};

// Progress after one status update: 0.15 more, capped at 0.7, on the unrounded double.
double advancedProgress(double progress);
