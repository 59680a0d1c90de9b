#include "cli/stop_signals.h"

#include <pthread.h>

#include <utility>

namespace vantorelle {

StopSignals::StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_);
}

StopSignals::~StopSignals() {
    stop();
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void StopSignals::watch(std::function<void(int received)> onSignal) {
    watcher_ = std::thread([this, onSignal = std::move(onSignal)] {
        int received = 0;
        for (;;) {
            int sig = 0;
            if (sigwait(&signals_, &sig) != 0) continue;
            if (stopping_) return;
            onSignal(++received);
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
