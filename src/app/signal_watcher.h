#pragma once

#include <functional>

#include "io/publish.h"

namespace bursary {

/// Turns SIGINT and SIGTERM into an orderly end for the command-line program. Blocks both
/// signals in the calling thread (and so in every thread it starts later) and waits for them on
/// a thread of its own: on a signal it asks the run to stop, takes gate.mutex (so a publication
/// under way first finishes or undoes itself) and calls on_signal(signal) with the mutex held.
/// on_signal ends the process, or returns when the program is ending anyway.
void watch_stop_signals(PublicationGate& gate, std::function<void(int signal)> on_signal);

}  // namespace bursary
