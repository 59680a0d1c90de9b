/*
 * A ticket from enter() passes to run(), which waits until the ticket is stale or nothing else
 * runs.
 */
#include "preview/latest_wins.h"

namespace vantorelle::preview {

LatestWinsGate::Ticket LatestWinsGate::enter() {
    std::lock_guard lock(mutex_);
    const Ticket ticket = ++newest_;
    changed_.notify_all();  // wake the waiting ticket so it sees it is stale
    return ticket;
}

bool LatestWinsGate::run(Ticket ticket, const std::function<void()>& work) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return newest_ != ticket || !busy_; });
        // Tested first, so a stale ticket gives up even when the gate is free.
        if (newest_ != ticket) return false;
        busy_ = true;
    }
    // Frees the gate even if work() throws; otherwise later tickets would wait on busy_.
    struct Release {
        LatestWinsGate& gate;
        ~Release() {
            std::lock_guard lock(gate.mutex_);
            gate.busy_ = false;
            gate.changed_.notify_all();
        }
    } release{*this};
    work();
    return true;
}

}  // namespace vantorelle::preview
