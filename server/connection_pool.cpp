/*
 * Queues jobs and runs them on threads that are started on demand and kept until shutdown, all
 * under one lock.
 */
#include "server/connection_pool.h"

void ConnectionPool::enqueue(std::function<void()> job) {
  const std::lock_guard guard(lock_);
  jobs_.push_back(std::move(job));
  // A woken thread counts as idle until it runs: with one idle thread, a second quick job makes 2
  // > 1 and starts another.
  if (jobs_.size() > idle_ && threads_.size() < maxThreads_) {
    threads_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
}

void ConnectionPool::shutdown() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard guard(lock_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void ConnectionPool::work() {
  std::unique_lock guard(lock_);
  for (;;) {
    ++idle_;
    wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Released so that other threads can take jobs meanwhile.
    guard.unlock();
    job();
    guard.lock();
  }
}
