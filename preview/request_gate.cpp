/*
 * Holds connections until a whole request has arrived, then lets a fixed set of workers serve
 * them. admit() puts a connection in waiting_, the watcher thread polls those and reads what
 * comes, and settle() moves a complete one to whole_, where a worker takes it. After serving, the
 * worker drops the connection or settles it again for its next request. mutex_ guards these moves
 * and the counts, and makeRoomFor, drop, receive and settle expect it to be held; polling and
 * serving run without it.
 */
#include "preview/request_gate.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "preview/request_arrival.h"

namespace vantorelle::preview {
namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string refusal(std::string_view status) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Best effort: a short answer fits the socket's empty send buffer, and a
// peer that does not take it loses nothing it was owed.
void sendNow(int fd, std::string_view bytes) {
    (void)::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

RequestGate::RequestGate(GateLimits limits) : limits_(limits) {
    // Non-blocking at both ends: wake() must not block while the lock is held, and the watcher
    // drains the pipe until a read fails.
    if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    // The threads take no signals (they inherit the mask they start with):
    // those are for the program's own handling, such as StopSignals.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    watcher_ = std::thread([this] { watch(); });
    for (size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { work(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

RequestGate::~RequestGate() {
    stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

// Joins the threads before closing what is left: a connection being served is in neither waiting_
// nor whole_, and its worker drops it. A second call returns at once.
void RequestGate::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        stopping_ = true;
    }
    wake();
    wholeArrived_.notify_all();
    watcher_.join();
    for (auto& w : workers_) w.join();
    std::lock_guard lock(mutex_);
    while (!waiting_.empty()) drop(waiting_.begin()->second);
    // drop() does not touch whole_, so it is cleared afterwards.
    for (const auto& c : whole_) drop(c);
    whole_.clear();
}

void RequestGate::admit(int fd, std::string client, Serve serve) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(mutex_);
    if (stopping_ || !makeRoomFor(client)) {
        ::close(fd);
        return;
    }
    // Counted until drop(), whether waiting, queued or being served.
    ++held_[client];
    ++total_;
    Connection c;
    c.fd = fd;
    c.client = std::move(client);
    c.serve = std::move(serve);
    c.due = Clock::now() + limits_.arrival;
    waiting_.emplace(fd, std::move(c));
    wake();
}

// Makes room first under the client's own limit, then under the total, by dropping the waiting
// connection that is due soonest. With perClient at 4 and four held, one of them waiting, that one
// goes; if all four are queued or being served, the result is false and the newcomer is closed.
bool RequestGate::makeRoomFor(const std::string& client) {
    const auto heldByClient = [&] {
        const auto it = held_.find(client);
        return it == held_.end() ? size_t{0} : it->second;
    };
    for (const bool ofClient : {true, false}) {
        while (ofClient ? heldByClient() >= limits_.perClient : total_ >= limits_.total) {
            auto oldest = waiting_.end();
            for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
                if ((!ofClient || it->second.client == client) &&
                    (oldest == waiting_.end() || it->second.due < oldest->second.due))
                    oldest = it;
            if (oldest == waiting_.end()) return false;
            drop(oldest->second);
        }
    }
    return true;
}

// To be called once per admitted connection, since it takes back the counts admit() added. The
// descriptor is copied first because erasing may destroy `c`.
void RequestGate::drop(const Connection& c, std::string_view answer) {
    const int fd = c.fd;
    if (!answer.empty()) sendNow(fd, answer);
    const auto held = held_.find(c.client);
    if (--held->second == 0) held_.erase(held);
    --total_;
    waiting_.erase(fd);  // last: `c` may live there
    ::close(fd);
}

// A full pipe makes the write fail, which is fine: the bytes already in it wake the poll.
void RequestGate::wake() { (void)::write(wake_[1], "x", 1); }

void RequestGate::watch() {
    std::vector<pollfd> polled;
    for (;;) {
        int timeout = -1;  // until woken, with nothing to wait for
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            polled.assign(1, pollfd{wake_[0], POLLIN, 0});
            std::optional<Clock::time_point> soonest;
            for (const auto& [fd, c] : waiting_) {
                polled.push_back(pollfd{fd, POLLIN, 0});
                if (!soonest || c.due < *soonest) soonest = c.due;
            }
            // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a timeout of 0; an
            // overdue time gives 0, as a negative one would wait forever.
            if (soonest)
                timeout = static_cast<int>(
                    std::max<int64_t>(0,
                                      std::chrono::ceil<std::chrono::milliseconds>(*soonest - Clock::now()).count()));
        }
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {}
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        for (size_t i = 1; i < polled.size(); ++i) {
            if (polled[i].revents == 0) continue;
            // The lock was free during the poll, so the connection may be gone by now. The loop
            // runs over `polled` because receive() changes waiting_.
            const auto it = waiting_.find(polled[i].fd);
            if (it != waiting_.end()) receive(it->second);
        }
        const auto now = Clock::now();
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            // The iterator moves on before drop() erases its entry.
            const Connection& c = (it++)->second;
            // Half a request gets its answer; an idle connection just ends.
            if (c.due <= now) drop(c, c.received.empty() ? std::string() : refusal("408 Request Timeout"));
        }
    }
}

// Reads until the socket is empty, the client has ended or the buffer passes its limit. `c` is a
// reference into waiting_ and is gone after the erase, so the rest works on `taken`.
void RequestGate::receive(Connection& c) {
    char buffer[16 * 1024];
    bool ended = false;  // by the client, or broken
    for (;;) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            c.received.append(buffer, static_cast<size_t>(n));
            if (c.received.size() > mostReceived()) break;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
    }
    Connection taken = std::move(c);
    waiting_.erase(taken.fd);
    // A client may send its request and close its side: it still gets the answer.
    if (ended && requestArrival(taken.received, limits_.maxHead, limits_.maxBody) != Arrival::Whole) return drop(taken);
    settle(std::move(taken));
}

size_t RequestGate::mostReceived() const {
    return limits_.maxHead + 2 * limits_.maxBody;  // a chunked body's framing included
}

// Takes a connection that is not in waiting_ and puts it back, queues it or drops it with a
// refusal. `due` stays as it is, so a client sending a byte at a time gains no time.
void RequestGate::settle(Connection c) {
    switch (requestArrival(c.received, limits_.maxHead, limits_.maxBody)) {
        case Arrival::AwaitsContinue:
            // `continued` keeps the interim answer to one per request, however many reads the body
            // takes.
            if (!c.continued) sendNow(c.fd, kContinue);
            c.continued = true;
            [[fallthrough]];
        case Arrival::Partial:
            if (c.received.size() > mostReceived()) return drop(c, refusal("413 Content Too Large"));
            waiting_.emplace(c.fd, std::move(c));
            return;
        case Arrival::Whole:
            whole_.push_back(std::move(c));
            wholeArrived_.notify_one();
            return;
        case Arrival::HeadTooLarge: return drop(c, refusal("431 Request Header Fields Too Large"));
        case Arrival::BodyTooLarge: return drop(c, refusal("413 Content Too Large"));
        case Arrival::LengthRequired: return drop(c, refusal("411 Length Required"));
    }
}

void RequestGate::work() {
    for (;;) {
        Connection c;
        {
            std::unique_lock lock(mutex_);
            wholeArrived_.wait(lock, [&] { return stopping_ || !whole_.empty(); });
            if (stopping_) return;
            c = std::move(whole_.front());
            whole_.pop_front();
        }
        // With a limit of 100, the request served when `served` is 99 is the last.
        const bool last = c.served + 1 >= limits_.requestsPerConnection;
        // The response time counts from here, so time spent in the queue does not use it up.
        DeadlineSocket socket(c.fd, std::move(c.received), c.due, Clock::now() + limits_.response, stopping_);
        bool keep = false;
        try {
            keep = c.serve(socket, last) && !last;
        } catch (...) {
            keep = false;  // the connection ends; the gate goes on
        }
        std::lock_guard lock(mutex_);
        // stop() cannot see this connection, so the worker has to drop it.
        if (!keep || stopping_) {
            drop(c);
            continue;
        }
        // Bytes left over start the next request and may already hold all of it, in which case
        // settle() queues it without a poll.
        c.received = socket.takeUnread();
        c.due = Clock::now() + limits_.arrival;
        c.continued = false;
        ++c.served;
        const int fd = c.fd;
        settle(std::move(c));
        // The poll now running does not know this descriptor; waking the watcher makes it rebuild
        // its list and timeout.
        if (waiting_.count(fd)) wake();
    }
}

}  // namespace vantorelle::preview
