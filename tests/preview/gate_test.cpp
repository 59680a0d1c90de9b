// The preview's connection handling, without the HTTP library: when a
// request counts as arrived, reads and writes bounded by one deadline, and
// the gate that keeps slow clients from the workers. Socket pairs stand in
// for connections; the bounds are short so that the cases run quickly.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "preview/deadline_socket.h"
#include "preview/request_arrival.h"
#include "preview/request_gate.h"

namespace {
using namespace vantorelle::preview;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The classifier depends only on the bytes received so far and two limits, so no socket is needed.
// Partial means keep waiting. Whole hands the bytes on, malformed requests included, because the
// parser has its own answer for those.
TEST(RequestArrival, AWorkerGetsARequestOnlyOnceItIsWholeOrAnswerable) {
    // A declared length of 101 is the smallest over the body limit. In the chunked case
    // hexadecimal 60 is 96 bytes and still fits; the next size line, hexadecimal 10, adds 16, and
    // the sum of 112 is refused before any of that chunk's data has come.
    constexpr size_t kHead = 256, kBody = 100;
    const std::string get = "GET /api/controls HTTP/1.1\r\nHost: localhost\r\n";
    const std::string post = "POST /api/save HTTP/1.1\r\nHost: localhost\r\n";
    // The strings get and post end after a header line, so a case can append further headers. This
    // one already has its blank line, so whatever a case appends is body.
    const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        std::string received;
        Arrival expected;
    };
    const Case cases[] = {
        {"", Arrival::Partial},
        {get, Arrival::Partial},
        {get + "\r\n", Arrival::Whole},
        {get + "\r\nGET / HTTP/1.1\r\n", Arrival::Whole},  // the next one pipelined behind
        {post + "Content-Length: 5\r\n\r\nabc", Arrival::Partial},
        {post + "content-length:5\r\n\r\nabcde", Arrival::Whole},
        {post + "Content-Length: 0\r\n\r\n", Arrival::Whole},
        {post + "Content-Length: 101\r\n\r\n", Arrival::BodyTooLarge},
        {post + "Content-Length: 5x\r\n\r\n", Arrival::Whole},  // malformed: the parser answers 400
        {post + "\r\n", Arrival::LengthRequired},               // the parser would read to the end of the stream
        {post + "Content-Length: 3\r\nExpect: 100-continue\r\n\r\n", Arrival::AwaitsContinue},
        {post + "Content-Length: 3\r\nExpect: 100-continue\r\n\r\nabc", Arrival::Whole},
        {chunked + "5\r\nhello\r\n", Arrival::Partial},
        {chunked + "5;name=x\r\nhello\r\n0\r\n\r\n", Arrival::Whole},
        {chunked + "5\r\nhello\r\n0\r\nTrailer: yes\r\n", Arrival::Partial},
        {chunked + "5\r\nhello\r\n0\r\nTrailer: yes\r\n\r\n", Arrival::Whole},
        {chunked + "60\r\n" + std::string(96, 'x') + "\r\n10\r\n", Arrival::BodyTooLarge},
        {chunked + "ffffffffffffffff\r\n", Arrival::BodyTooLarge},
        {chunked + "zz\r\n", Arrival::Whole},  // malformed: the parser answers 400
        {"GET /" + std::string(kHead, 'a'), Arrival::HeadTooLarge},
        {get + "X-Long: " + std::string(kHead, 'a') + "\r\n\r\n", Arrival::HeadTooLarge},
    };
    for (const auto& c : cases) EXPECT_EQ(requestArrival(c.received, kHead, kBody), c.expected) << c.received;
}

// A connected pair: ours goes to the code under test, theirs plays the client. -1 marks an end
// this object no longer owns. A copy would close the same descriptors twice, so vectors of pairs
// are made at their final size and not grown.
struct SocketPair {
    int ours = -1, theirs = -1;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ours = fds[0];
        theirs = fds[1];
    }
    ~SocketPair() {
        if (ours >= 0) close(ours);
        if (theirs >= 0) close(theirs);
    }
    // Leaving -1 behind keeps the destructor from closing a descriptor the gate already owns,
    // whose number might by then belong to another connection.
    int release() { return std::exchange(ours, -1); }  // to the gate, which closes it
};

// Everything `fd` gives until the end of the stream or `limit`; `ended`
// says which came first.
std::string readUntilEnd(int fd, std::chrono::milliseconds limit, bool* ended = nullptr) {
    std::string got;
    // The end time is fixed once before the loop, so bytes that keep arriving cannot prolong the
    // wait.
    const auto by = Clock::now() + limit;
    if (ended) *ended = false;
    while (Clock::now() < by) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 20 ms lets the loop look at the clock again, so a silent peer
        // delays the return by about one slice at most. An interrupted poll is simply tried again.
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        // The read must not block even if poll's report turns out stale, or the limit would no
        // longer hold.
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            if (ended) *ended = true;
            break;
        }
    }
    return got;
}

// Bytes that arrive while waiting are read and dropped, so a later read on the same descriptor
// will not see them. A false result costs the whole limit.
bool endsWithin(int fd, std::chrono::milliseconds limit) {
    bool ended = false;
    readUntilEnd(fd, limit, &ended);
    return ended;
}

// A failed assertion leaves only this helper; the calling test goes on. MSG_NOSIGNAL turns a write
// to a closed peer into an error instead of a signal that would end the process.
void sendAll(int fd, std::string_view bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

TEST(DeadlineSocket, ReadsAndWritesEndAtTheirDeadlineHoweverOftenThePeerStirs) {
    const std::atomic<bool> running{false};
    {  // what arrived before comes first, then the socket's bytes; the rest is handed back
        SocketPair pair;
        sendAll(pair.theirs, "cd");
        DeadlineSocket s(pair.ours, "ab", Clock::now() + 1s, Clock::now() + 1s, running);
        char got[4] = {};
        // One early byte is taken, then the second read asks for more than the one left and gets
        // just "b". A read does not mix early bytes with the socket's, so "cd" comes only with the
        // third.
        EXPECT_EQ(s.read(got, 1), 1);
        EXPECT_EQ(s.read(got + 1, 4), 1);
        EXPECT_EQ(s.read(got + 2, 2), 2);
        EXPECT_EQ(std::string(got, 4), "abcd");
        DeadlineSocket t(pair.ours, "xyz", Clock::now() + 1s, Clock::now() + 1s, running);
        EXPECT_EQ(t.read(got, 1), 1);
        EXPECT_EQ(t.takeUnread(), "yz");
    }
    {  // a byte every 50 ms never resets the bound on the whole
        SocketPair pair;
        std::atomic<bool> done{false};
        // The sender would go on for 100 times 50 ms, which is 5 s. If a byte restarted the 300 ms
        // bound, the reading loop would last that long, because the gaps are shorter than the
        // bound.
        std::thread trickle([&] {
            for (int i = 0; i < 100 && !done; ++i) {
                send(pair.theirs, "x", 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(50ms);
            }
        });
        const auto started = Clock::now();
        DeadlineSocket s(pair.ours, "", started + 300ms, started + 300ms, running);
        char byte;
        int bytes = 0;
        while (s.read(&byte, 1) == 1) ++bytes;
        const auto took = Clock::now() - started;
        // The flag has to be set before the join, or the join would wait for the rest of the 5 s.
        done = true;
        trickle.join();
        EXPECT_GT(bytes, 0);
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 2s) << "the trickle lasts 5 s";
    }
    {  // a peer that takes nothing
        SocketPair pair;
        const auto started = Clock::now();
        DeadlineSocket s(pair.ours, "", started + 300ms, started + 300ms, running);
        const std::string block(64 * 1024, 'x');
        // Nobody reads the other end, so the socket's buffer fills after some blocks and the next
        // write has to wait. Its deadline is then the only thing that ends the loop.
        while (s.write(block.data(), block.size()) > 0) {}
        EXPECT_LT(Clock::now() - started, 2s);
    }
    {  // stopping ends a wait long before its deadline
        SocketPair pair;
        std::atomic<bool> stopping{false};
        DeadlineSocket s(pair.ours, "", Clock::now() + 60s, Clock::now() + 60s, stopping);
        // With a deadline 60 s away, a read that returns within 5 s can only have been ended by
        // the flag, which is set after 100 ms.
        std::thread stopper([&] {
            std::this_thread::sleep_for(100ms);
            stopping = true;
        });
        const auto started = Clock::now();
        char byte;
        EXPECT_EQ(s.read(&byte, 1), -1);
        EXPECT_LT(Clock::now() - started, 5s);
        stopper.join();
    }
}

// Answers one request of the gate's: reads its head (and a Content-Length
// body of the tests' own, at most 9 bytes), answers with its first line.
bool echoFirstLine(DeadlineSocket& s, bool) {
    std::string head;
    char byte;
    // Reading one byte at a time stops exactly behind the blank line, so a second request sent in
    // the same packet stays unread for the next call.
    while (head.find("\r\n\r\n") == std::string::npos)
        if (s.read(&byte, 1) != 1)
            return false;
        else
            head += byte;
    const size_t length = head.find("Content-Length: ");
    // The name with its colon and space is 16 characters long, so the digit follows at that
    // offset: "Content-Length: 3" gives 3 more bytes to read. Just one digit is looked at.
    if (length != std::string::npos)
        for (int n = head[length + 16] - '0'; n > 0; --n)
            if (s.read(&byte, 1) != 1) return false;
    const std::string reply = "reply to " + head.substr(0, head.find("\r\n")) + "\n";
    return s.write(reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
}

// One worker makes any blocking visible, since a single held worker stops everything. The total of
// 5 lies below twice the 3 per client, so two clients can reach it while both keep within their
// own limit.
GateLimits shortLimits() {
    GateLimits limits;
    limits.arrival = 600ms;
    limits.response = 2s;
    limits.perClient = 3;
    limits.total = 5;
    limits.workers = 1;
    limits.maxHead = 256;
    limits.maxBody = 100;
    return limits;
}

TEST(RequestGate, SlowClientsNeitherHoldAWorkerNorOutstayTheBound) {
    GateLimits limits = shortLimits();  // one worker
    // The longer bound leaves time for the prompt client's 300 ms of reading and the check after
    // it while the slow connections are still open.
    limits.arrival = 1500ms;
    RequestGate gate(limits);
    SocketPair trickling, halfHead, silent, prompt;
    // This head never gets its blank line. The next connection has a whole head but 3 of 9 body
    // bytes, and the third sends nothing, so three different ways of being slow wait side by side.
    sendAll(trickling.theirs, "GET / HTTP/1.1\r\n");
    sendAll(halfHead.theirs, "POST /api/save HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc");
    const auto started = Clock::now();
    for (SocketPair* p : {&trickling, &halfHead, &silent}) gate.admit(p->release(), "slow", echoFirstLine);
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done && send(trickling.theirs, "X: y\r\n", 6, MSG_NOSIGNAL) > 0) std::this_thread::sleep_for(50ms);
    });

    // Answered at once, long before the slow ones are let go.
    gate.admit(prompt.release(), "prompt", echoFirstLine);
    sendAll(prompt.theirs, "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
    EXPECT_EQ(readUntilEnd(prompt.theirs, 300ms), "reply to GET /a HTTP/1.1\nreply to GET /b HTTP/1.1\n");
    // If the prompt client had been served only after the slow ones, this connection would have
    // been closed by now.
    EXPECT_FALSE(endsWithin(trickling.theirs, 1ms)) << "the answer came only once the slow ones were gone";

    // Then each slow one ends at the bound; half a request gets a 408.
    EXPECT_EQ(readUntilEnd(halfHead.theirs, 3s).substr(0, 21), "HTTP/1.1 408 Request ");
    EXPECT_TRUE(endsWithin(trickling.theirs, 3s));
    EXPECT_EQ(readUntilEnd(silent.theirs, 3s), "") << "an idle connection ends without a word";
    // An empty read alone could also mean that the time ran out. The end of a stream is reported
    // again on a further read, so this second look tells the two apart.
    EXPECT_TRUE(endsWithin(silent.theirs, 10ms));
    // The three bounds of 1.5 s run at the same time. One after another they would take 4.5 s and
    // fail here.
    EXPECT_LT(Clock::now() - started, 4s);
    done = true;
    trickle.join();

    // The kept-alive prompt one waits like any other.
    EXPECT_TRUE(endsWithin(prompt.theirs, 3s));
}

TEST(RequestGate, AClientAtItsLimitLosesItsLongestWaitingConnection) {
    RequestGate gate(shortLimits());  // 3 per client, 5 in all
    std::vector<SocketPair> a(4), b(3);
    for (int i = 0; i < 3; ++i) gate.admit(a[i].release(), "a", echoFirstLine);
    // Three connections are exactly the limit and must all stay; the fourth is the one that pushes
    // the oldest out.
    EXPECT_FALSE(endsWithin(a[0].theirs, 50ms));
    gate.admit(a[3].release(), "a", echoFirstLine);
    EXPECT_TRUE(endsWithin(a[0].theirs, 500ms)) << "the oldest of a's four";
    for (int i : {1, 2, 3}) EXPECT_FALSE(endsWithin(a[i].theirs, 20ms)) << i;

    // All together: the oldest of anyone's goes.
    for (auto& p : b) gate.admit(p.release(), "b", echoFirstLine);
    // With a[0] gone, client a holds three; three more from b make six, one over the total. The
    // longest waiting of all is a[1], although b is the newcomer.
    EXPECT_TRUE(endsWithin(a[1].theirs, 500ms));
    for (auto& p : b) EXPECT_FALSE(endsWithin(p.theirs, 20ms));
    sendAll(a[3].theirs, "GET /still HTTP/1.1\r\n\r\n");
    EXPECT_EQ(readUntilEnd(a[3].theirs, 200ms), "reply to GET /still HTTP/1.1\n");
}

TEST(RequestGate, ConnectionsBeingAnsweredAreNeverTakenForNewOnes) {
    GateLimits limits = shortLimits();
    limits.perClient = 1;
    RequestGate gate(limits);
    // The first latch tells the test that the worker has the request, the second keeps the worker
    // in its answer for as long as the test needs.
    std::latch answering(1), release(1);
    SocketPair busy, refused;
    gate.admit(busy.release(), "a", [&](DeadlineSocket& s, bool last) {
        answering.count_down();
        release.wait();
        return echoFirstLine(s, last);
    });
    sendAll(busy.theirs, "GET /slow-to-answer HTTP/1.1\r\n\r\n");
    // Without this wait the first connection might still be waiting when the next one comes, and
    // would then itself be the one to go.
    answering.wait();
    gate.admit(refused.release(), "a", echoFirstLine);
    // The client's only place is held by a connection being answered, so there is no waiting one
    // to give up and the new one is closed.
    EXPECT_TRUE(endsWithin(refused.theirs, 500ms));
    release.count_down();
    EXPECT_EQ(readUntilEnd(busy.theirs, 300ms), "reply to GET /slow-to-answer HTTP/1.1\n");
}

TEST(RequestGate, WhatTheParserCannotTakeIsAnsweredAtTheDoor) {
    RequestGate gate(shortLimits());
    struct Case {
        std::string sent, answer;
    };
    const Case cases[] = {
        {"GET /" + std::string(300, 'a'), "HTTP/1.1 431 "},
        {"POST /api/save HTTP/1.1\r\nContent-Length: 999\r\n\r\n", "HTTP/1.1 413 "},
        {"POST /api/save HTTP/1.1\r\n\r\n", "HTTP/1.1 411 "},
        {"POST /api/save HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n",
         "HTTP/1.1 100 Continue\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SocketPair pair;
        gate.admit(pair.release(), "a", echoFirstLine);
        sendAll(pair.theirs, c.sent);
        // Only the start of the answer is compared, because the reason phrase and headers may
        // follow. In the last case the connection stays open, so the read runs its full 200 ms.
        EXPECT_EQ(readUntilEnd(pair.theirs, 200ms).substr(0, c.answer.size()), c.answer) << c.sent;
    }
    // After "100 Continue" the body comes, and the request is answered.
    SocketPair pair;
    gate.admit(pair.release(), "a", echoFirstLine);
    sendAll(pair.theirs, "POST /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
    // The interim answer goes out once and the handler has not run yet: its reply appears only
    // after the three body bytes are there.
    EXPECT_EQ(readUntilEnd(pair.theirs, 200ms), "HTTP/1.1 100 Continue\r\n\r\n");
    sendAll(pair.theirs, "abc");
    EXPECT_EQ(readUntilEnd(pair.theirs, 200ms), "reply to POST /x HTTP/1.1\n");
}

}  // namespace
