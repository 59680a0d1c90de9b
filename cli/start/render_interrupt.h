// A stop signal while the renderer runs (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT,
// SIGXCPU; see stop_signals.h): the first sets the cancel flag and asks the
// host to stop, so that the frames in flight return and the program ends by
// itself; if it has not shortly after, or on a second signal, the temporary
// files are removed and the program leaves at once. Either way it exits with
// 128 + the first signal's number (130 for Ctrl-C, 143 for SIGTERM).
#pragma once

#include <atomic>

#include "refhost/refhost.h"

namespace vantorelle {

// Starts watching (see stop_signals.h) and returns the cancel flag. Call it
// once, first thing, before any other thread exists; it stays in force until
// the program ends.
const std::atomic<bool>* watchRenderInterrupts();

// The exit code for an interrupted run: 128 + the first stop signal's
// number; kExitInterrupted when no signal came (a cancel flag set otherwise).
int interruptedExitCode();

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
