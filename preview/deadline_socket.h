// Reads and writes on a connected socket, each direction bounded by one
// deadline for the whole of a request or a response rather than for each
// call: a peer that sends or takes a byte now and then cannot hold a thread
// for longer than the deadline.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>

namespace vantorelle::preview {

class DeadlineSocket {
public:
    using Clock = std::chrono::steady_clock;

    // Reads give `received` first (what arrived before), then the socket's
    // own bytes. The socket stays open afterwards; `stopping` ends every
    // wait early.
    DeadlineSocket(int fd, std::string received, Clock::time_point readBy, Clock::time_point writeBy,
                   const std::atomic<bool>& stopping);

    // As recv and send: bytes moved, 0 at the end of the stream (reads),
    // -1 on an error, at the deadline or when stopping.
    ssize_t read(char* into, size_t size);
    ssize_t write(const char* from, size_t size);

    // True once a read or a write would not wait; false at the deadline.
    bool readable() const;
    bool writable() const;

    // What was received but not read: the start of a next request.
    std::string takeUnread();

    int fd() const { return fd_; }

private:
    bool wait(short events, Clock::time_point by) const;

    int fd_;
    std::string received_;
    size_t readPos_ = 0;
    Clock::time_point readBy_, writeBy_;
    const std::atomic<bool>& stopping_;
};

}  // namespace vantorelle::preview
