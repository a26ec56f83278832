#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "app/run.h"

class QObject;
class QThread;

namespace bursary {

/// What performs a run: bursary::run, or a stand-in in tests.
using Runner = std::function<RunResult(const RunInputs&, const RunControl&)>;

/// How a run on a worker thread ended: its result, or the failure it raised.
struct RunEnding {
  RunResult result;
  std::exception_ptr failure;  // null when the run ended with a result
};

/// One run on a thread of its own. Made, asked and destroyed on the window's thread; the run's
/// progress reaches it from the worker thread and is kept as the latest snapshot, which the
/// window reads when it repaints its progress line.
class RunWorker {
 public:
  /// Starts runner on inputs on a new thread. When it ends, finished is called with the ending on
  /// context's thread (by its event loop), unless context is gone by then.
  RunWorker(Runner runner, RunInputs inputs, QObject* context,
            std::function<void(RunEnding)> finished);
  /// Cancels the run and waits for the thread, so that no thread outlives the worker.
  ~RunWorker();
  RunWorker(const RunWorker&) = delete;
  RunWorker& operator=(const RunWorker&) = delete;

  /// Asks the run to stop; it ends as cancelled at its next check (seconds at most in a solve).
  void cancel() noexcept;
  /// Whether cancel was called.
  bool cancelling() const noexcept;
  /// The latest progress the run reported (reading, before its first report).
  RunProgress latest() const;
  /// Seconds since the run started.
  double seconds() const;
  /// Waits until the thread has ended.
  void wait();

 private:
  std::atomic<bool> cancel_{false};
  mutable std::mutex mutex_;
  RunProgress latest_;
  std::chrono::steady_clock::time_point start_;
  std::unique_ptr<QThread> thread_;
};

}  // namespace bursary
