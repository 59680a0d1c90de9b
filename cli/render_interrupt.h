// Ctrl-C (or SIGTERM) while the renderer runs: the first sets the cancel
// flag and asks the host to stop, so that the frames in flight return and
// the program ends by itself; if it has not shortly after, or on a second
// signal, the temporary files are removed and the program leaves at once
// with exit code 130.
#pragma once

#include <atomic>

#include "refhost/refhost.h"

namespace vantorelle {

// Starts watching (see stop_signals.h) and returns the cancel flag. Call it
// once, first thing, before any other thread exists; it stays in force until
// the program ends.
const std::atomic<bool>* watchRenderInterrupts();

// While it lives, an interrupt also interrupts `host`; at once if one came
// already.
class InterruptsReachHost {
public:
    explicit InterruptsReachHost(refhost::Host& host);
    ~InterruptsReachHost();
    InterruptsReachHost(const InterruptsReachHost&) = delete;
    InterruptsReachHost& operator=(const InterruptsReachHost&) = delete;
};

}  // namespace vantorelle
