// One render at a time, latest request first: a request that is still
// waiting when a newer one arrives is dropped instead of being queued, so a
// fast drag never builds a backlog of frames nobody will look at. The render
// already running is left to finish; its result is still shown.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace vantorelle::preview {

class LatestWinsGate {
public:
    using Ticket = uint64_t;

    // Takes a place in line; every earlier ticket that has not started yet
    // is superseded by it.
    Ticket enter();

    // Waits until nothing else runs, then runs `work` and returns true; or
    // returns false without running it as soon as a newer ticket exists.
    bool run(Ticket ticket, const std::function<void()>& work);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Ticket newest_ = 0;
    bool busy_ = false;
};

}  // namespace vantorelle::preview
