// The waiting room in front of the preview's workers. A connection waits
// here, holding no thread, until a whole request has arrived; only then does
// a worker take it, and after the response it comes back to wait for the
// next. So clients that send slowly, or not at all, never keep the page from
// others. A request must arrive in full within a bound, counted from the
// moment its connection is ready for it (accepted, or the previous response
// written); each client, and all together, hold a bounded number of
// connections.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "preview/deadline_socket.h"

namespace vantorelle::preview {

struct GateLimits {
    std::chrono::milliseconds arrival{5000};    // for a whole request to arrive
    std::chrono::milliseconds response{30000};  // for a response to be taken
    size_t perClient = 16;                      // connections of one peer address
    size_t total = 64;                          // connections of all peers together
    size_t workers = 8;                         // requests answered at once
    size_t requestsPerConnection = 100;
    size_t maxHead = 64 * 1024;  // request line and headers
    size_t maxBody = 64 * 1024;  // requests carry settings, never files
};

class RequestGate {
public:
    // Answers the request that `socket` gives; true to keep the connection
    // for another. `last`: the response must close the connection.
    using Serve = std::function<bool(DeadlineSocket& socket, bool last)>;

    explicit RequestGate(GateLimits limits = {});
    ~RequestGate();  // stop()
    RequestGate(const RequestGate&) = delete;
    RequestGate& operator=(const RequestGate&) = delete;

    const GateLimits& limits() const { return limits_; }

    // Takes over the accepted socket `fd` of the peer `client` (its
    // address). A client at its limit, or all clients at theirs, loses the
    // connection that has waited longest for a request to the new one; when
    // none is waiting (all are being answered) the new one is closed.
    void admit(int fd, std::string client, Serve serve);

    // Closes every connection and ends the threads once the requests being
    // answered are done; a response still being written is cut off.
    void stop();

private:
    using Clock = DeadlineSocket::Clock;
    struct Connection {
        int fd = -1;
        std::string client;
        Serve serve;
        std::string received;    // of the request now arriving
        Clock::time_point due;   // when that request must be here in full
        size_t served = 0;       // requests answered on this connection
        bool continued = false;  // "100 Continue" sent for this request
    };

    void watch();
    void work();
    void wake();  // the watcher, to poll what changed
    // The rest take mutex_ held.
    void receive(Connection& c);
    void settle(Connection c);
    void drop(const Connection& c, std::string_view answer = {});
    bool makeRoomFor(const std::string& client);
    size_t mostReceived() const;

    const GateLimits limits_;
    int wake_[2] = {-1, -1};  // a pipe that ends the watcher's poll
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable wholeArrived_;
    std::map<int, Connection> waiting_;   // by socket, for a request to arrive
    std::deque<Connection> whole_;        // with a whole request, for a worker
    std::map<std::string, size_t> held_;  // connections by client, wherever they are
    size_t total_ = 0;
    bool stopped_ = false;
    std::thread watcher_;
    std::vector<std::thread> workers_;
};

}  // namespace vantorelle::preview
