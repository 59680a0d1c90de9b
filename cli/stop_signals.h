// The signals that end the program: Ctrl-C (SIGINT), SIGTERM, SIGHUP (the
// terminal or the ssh session went away), SIGQUIT (Ctrl-\) and SIGXCPU (a
// CPU-time limit reached, as render farms set them). Their handler only
// writes the signal's number into a pipe; one watcher thread reads it and
// reacts, so that the reaction may lock, interrupt renders or stop servers.
// The signals are blocked in the thread that makes a StopSignals, so that
// threads it starts later are never interrupted by them; threads that
// libraries started when they were loaded, before any of ours, may still
// take one, and the handler serves them as well. One StopSignals at a time.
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

    // Ends the watcher without calling onSignal; a signal that comes later
    // is taken and dropped until the destructor.
    void stop();

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGXCPU, SIGHUP};
    static int indexOf(int signal);

    int pipe_[2] = {-1, -1};
    int previousWakeFd_ = -1;
    struct sigaction previous_[std::size(kSignals)] {};
    sigset_t signals_{}, previousMask_{};
    struct sigaction previousPipe_ {};
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

}  // namespace vantorelle
