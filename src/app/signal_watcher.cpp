#include "signal_watcher.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>
#include <utility>

namespace bursary {

void watch_stop_signals(PublicationGate& gate, std::function<void(int signal)> on_signal) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Detached: it lives until the process ends, as the gate it waits on does.
  std::thread([&gate, signals, on_signal = std::move(on_signal)] {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    gate.stop_requested = true;
    const std::lock_guard<std::mutex> hold(gate.mutex);
    on_signal(signal);
  }).detach();
}

}  // namespace bursary
