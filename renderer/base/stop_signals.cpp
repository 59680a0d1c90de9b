#include "renderer/base/stop_signals.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vantorelle {
namespace {

// The live watcher's thread, for the forwarding handler (0: none watches).
std::atomic<pid_t> gWatcherTid{0};
// A signal that reached a library's thread while no watcher ran.
std::atomic<int> gPendingSignal{0};

// Runs only on a thread that does not block the signals: one a library
// started while it loaded, before the block. Hands the signal to the
// watcher, whose sigwait takes it as if it had come to the process.
void forwardToWatcher(int signal) {
    const int saved = errno;
    const pid_t watcher = gWatcherTid.load();
    if (watcher > 0)
        ::syscall(SYS_tgkill, ::getpid(), watcher, signal);
    else
        gPendingSignal.store(signal);
    errno = saved;
}

bool ignoredAtStart(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

StopSignals::StopSignals() {
    sigemptyset(&signals_);
    // INT and QUIT are taken even when the starting shell ignored them (as
    // a script does for the programs it starts with &): a signal sent to us
    // by name is meant for us.
    for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGXCPU}) sigaddset(&signals_, s);
    if (!ignoredAtStart(SIGHUP)) sigaddset(&signals_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_);

    struct sigaction forward {};
    forward.sa_handler = forwardToWatcher;
    forward.sa_flags = SA_RESTART;
    sigfillset(&forward.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        if (sigismember(&signals_, kSignals[i]) == 1) sigaction(kSignals[i], &forward, &previous_[i]);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe_);
}

StopSignals::~StopSignals() {
    stop();
    for (size_t i = 0; i < std::size(kSignals); ++i)
        if (sigismember(&signals_, kSignals[i]) == 1) sigaction(kSignals[i], &previous_[i], nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    sigaction(SIGPIPE, &previousPipe_, nullptr);
}

void StopSignals::watch(std::function<void(int signal, int received)> onSignal) {
    watcher_ = std::thread([this, onSignal = std::move(onSignal)] {
        gWatcherTid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
        // One that came to a library's thread before the watcher ran.
        if (const int early = gPendingSignal.exchange(0); early != 0)
            ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(::syscall(SYS_gettid)), early);
        int received = 0;
        for (;;) {
            int sig = 0;
            if (sigwait(&signals_, &sig) != 0) continue;
            if (stopping_) break;
            onSignal(sig, ++received);
        }
        gWatcherTid.store(0);
    });
}

void StopSignals::stop() {
    if (!watcher_.joinable()) return;
    // A signal of our own, sent to the watcher alone, wakes it to end.
    stopping_ = true;
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
}

}  // namespace vantorelle
