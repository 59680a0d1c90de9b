/*
 * Moves bytes over a socket under two fixed points in time, one for reading and one for writing.
 * Calls that need the socket first go through wait, which polls in short slices so that it also
 * sees the stop flag. Reads use up the bytes received earlier before they touch the socket.
 */
#include "preview/deadline_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantorelle::preview {
namespace {

// How often a wait looks at the stop flag.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

}  // namespace

DeadlineSocket::DeadlineSocket(int fd, std::string received, Clock::time_point readBy, Clock::time_point writeBy,
                               const std::atomic<bool>& stopping)
    : fd_(fd), received_(std::move(received)), readBy_(readBy), writeBy_(writeBy), stopping_(stopping) {}

bool DeadlineSocket::wait(short events, Clock::time_point by) const {
    for (;;) {
        if (stopping_) return false;
        // Rounded up, so that a remainder of 0.4 ms still counts as 1 ms and not as a deadline
        // already passed. With 250 ms left and nothing arriving, the polls last about 100, 100 and
        // 50 ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(by - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, kStopCheck).count()));
        if (ready > 0) return true;  // errors and hang-ups too: the call that follows reports them
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool DeadlineSocket::readable() const { return readPos_ < received_.size() || wait(POLLIN, readBy_); }

bool DeadlineSocket::writable() const { return wait(POLLOUT, writeBy_); }

ssize_t DeadlineSocket::read(char* into, size_t size) {
    // Held bytes are given out without a look at the deadline or the stop flag, and a call may
    // return fewer than size instead of waiting for more.
    if (readPos_ < received_.size()) {
        const size_t n = std::min(size, received_.size() - readPos_);
        std::memcpy(into, received_.data() + readPos_, n);
        readPos_ += n;
        return static_cast<ssize_t>(n);
    }
    for (;;) {
        if (!wait(POLLIN, readBy_)) return -1;
        // Poll can report a socket ready that then has nothing to give; MSG_DONTWAIT keeps recv
        // from blocking past the deadline, and the loop waits again.
        const ssize_t n = ::recv(fd_, into, size, MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
    }
}

ssize_t DeadlineSocket::write(const char* from, size_t size) {
    for (;;) {
        if (!wait(POLLOUT, writeBy_)) return -1;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would by default end the process. The count sent may be less than size.
        const ssize_t n = ::send(fd_, from, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
    }
}

std::string DeadlineSocket::takeUnread() {
    std::string rest = received_.substr(readPos_);
    received_.clear();
    readPos_ = 0;
    return rest;
}

}  // namespace vantorelle::preview
