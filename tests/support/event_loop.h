#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <thread>

// Runs the event loop until done() holds or the timeout passes; returns done().
template <class Done>
bool processEventsUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeout.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}
