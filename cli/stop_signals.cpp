#include "cli/stop_signals.h"

#include <pthread.h>

#include <utility>

namespace vantorelle {
namespace {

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

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe_);
}

StopSignals::~StopSignals() {
    stop();
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    sigaction(SIGPIPE, &previousPipe_, nullptr);
}

void StopSignals::watch(std::function<void(int signal, int received)> onSignal) {
    watcher_ = std::thread([this, onSignal = std::move(onSignal)] {
        int received = 0;
        for (;;) {
            int sig = 0;
            if (sigwait(&signals_, &sig) != 0) continue;
            if (stopping_) return;
            onSignal(sig, ++received);
        }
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
