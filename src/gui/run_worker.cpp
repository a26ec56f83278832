/*
 * Runs one solver job on its own thread, which the constructor starts at once. The runner leaves
 * its progress under a mutex for the window to read and polls an atomic flag for cancellation. Its
 * result or exception goes back as a call queued on the context object's event loop, so finished
 * runs on that object's thread.
 */
#include "gui/run_worker.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <utility>

namespace bursary {

RunWorker::RunWorker(Runner runner, RunInputs inputs, QObject* context,
                     std::function<void(RunEnding)> finished)
    : start_(std::chrono::steady_clock::now()) {
  thread_.reset(QThread::create([this, runner = std::move(runner), inputs = std::move(inputs),
                                 context, finished = std::move(finished)] {
    RunControl control;
    control.progress = [this](const RunProgress& progress) {
      const std::lock_guard<std::mutex> lock(mutex_);
      latest_ = progress;
    };
    // Polled in the solver's inner loops: one atomic load.
    control.cancelled = [this] { return cancel_.load(std::memory_order_relaxed); };
    RunEnding ending;
    try {
      ending.result = runner(inputs, control);
    } catch (...) {
      // An exception that left the thread's function would terminate the program, so it travels in
      // the ending instead.
      ending.failure = std::current_exception();
    }
    // The window outlives the thread (it waits for it), so context is alive here.
    QMetaObject::invokeMethod(
        context, [finished, ending = std::move(ending)]() mutable { finished(std::move(ending)); },
        Qt::QueuedConnection);
  }));
  thread_->start();
}

// The thread uses this object's mutex, flag and progress, so it has to end before they are
// destroyed.
RunWorker::~RunWorker() {
  cancel();
  wait();
}

void RunWorker::cancel() noexcept { cancel_.store(true, std::memory_order_relaxed); }

bool RunWorker::cancelling() const noexcept { return cancel_.load(std::memory_order_relaxed); }

RunProgress RunWorker::latest() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

double RunWorker::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void RunWorker::wait() { thread_->wait(); }

}  // namespace bursary
