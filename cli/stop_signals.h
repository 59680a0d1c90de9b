// Ctrl-C (SIGINT) and SIGTERM, taken by one watcher thread instead of a
// signal handler, so that the reaction may lock, interrupt renders or stop
// servers. The signals are blocked in the thread that makes a StopSignals,
// before it starts any other thread: every later thread inherits the block,
// and only the watcher takes them.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace vantorelle {

class StopSignals {
public:
    StopSignals();
    // Ends the watcher, then restores the creating thread's signal mask.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Starts the watcher: it calls onSignal(n) for the n-th signal (1, 2, ...).
    void watch(std::function<void(int received)> onSignal);

    // Ends the watcher without calling onSignal; for a signal that comes
    // later the signals stay blocked until the destructor.
    void stop();

private:
    sigset_t signals_{}, previousMask_{};
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

}  // namespace vantorelle
