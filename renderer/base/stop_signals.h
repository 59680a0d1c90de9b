// The signals that end the program: Ctrl-C (SIGINT), SIGTERM, SIGHUP (the
// terminal or the ssh session went away), SIGQUIT (Ctrl-\) and SIGXCPU (a
// CPU-time limit reached, as render farms set them). They are taken by one
// watcher thread (sigwait) instead of a signal handler, so that the reaction
// may lock, interrupt renders or stop servers. The signals are blocked in
// the thread that makes a StopSignals, before it starts any other thread:
// every later thread inherits the block. Threads that libraries started
// while they loaded, before any of ours, do not block them; a signal the
// kernel hands to one of those runs a handler that forwards it to the
// watcher. One StopSignals at a time.
//
// A SIGHUP ignored when the program started (nohup) stays ignored. SIGPIPE
// is ignored while a StopSignals lives: a write to a pipe or socket whose
// reader has gone fails with EPIPE instead of ending the program, so that a
// console reader that quits early does not cost the file being written, and
// one client gone mid-answer does not end a server.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <thread>

namespace vantorelle {

class StopSignals {
public:
    StopSignals();
    // Ends the watcher, then restores the creating thread's signal mask and
    // the handling of SIGPIPE.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Starts the watcher: it calls onSignal(signal, n) for the n-th signal
    // taken (1, 2, ...), `signal` being that one's number.
    void watch(std::function<void(int signal, int received)> onSignal);

    // Ends the watcher without calling onSignal; for a signal that comes
    // later the signals stay blocked until the destructor.
    void stop();

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGXCPU, SIGHUP};
    struct sigaction previous_[std::size(kSignals)]{};
    sigset_t signals_{}, previousMask_{};
    struct sigaction previousPipe_ {};
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

}  // namespace vantorelle
