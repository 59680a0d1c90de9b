/*
 * Joins the httplib server to a RequestGate, which decides when an accepted connection is served.
 * The library's accept loop runs process_and_close_socket directly through RunAtOnce, and that
 * passes the socket to the gate with a callback. For each request the gate calls back into
 * serveOne, which wraps the DeadlineSocket in a GatedStream and lets the library parse and answer
 * over it. Library reads and writes through that stream thereby keep to the socket's deadlines.
 */
#include "preview/gated_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

namespace vantorelle::preview {
namespace {

// Runs each task at once, on the accepting thread: the gate takes the
// connection there without blocking.
class RunAtOnce : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override { task(); }
    // Nothing to wait for: a task has finished by the time enqueue returns.
    void shutdown() override {}
};

void addressOf(const sockaddr_storage& a, std::string& ip, int& port) {
    // Stays empty for an address that is neither IPv4 nor IPv6; the port then keeps the 0 its
    // callers set.
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

void peerOf(int fd, std::string& ip, int& port) {
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    ip.clear();
    port = 0;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0) addressOf(a, ip, port);
}

void localOf(int fd, std::string& ip, int& port) {
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    ip.clear();
    port = 0;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0) addressOf(a, ip, port);
}

// The library's view of a gated connection.
class GatedStream : public httplib::Stream {
public:
    explicit GatedStream(DeadlineSocket& socket) : socket_(socket) {}
    bool is_readable() const override { return socket_.readable(); }
    bool is_writable() const override { return socket_.writable(); }
    ssize_t read(char* ptr, size_t size) override { return socket_.read(ptr, size); }
    ssize_t write(const char* ptr, size_t size) override { return socket_.write(ptr, size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { peerOf(socket_.fd(), ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { localOf(socket_.fd(), ip, port); }
    socket_t socket() const override { return socket_.fd(); }

private:
    // Not owned: the socket must outlive the stream, which serveOne keeps on its stack for one
    // request.
    DeadlineSocket& socket_;
};

}  // namespace

GatedServer::GatedServer(RequestGate& gate) : gate_(gate) {
    new_task_queue = [] { return new RunAtOnce; };
    // The arrival limit is rounded up to whole seconds below, so 1.5 s would be announced as 2 and
    // a limit under a second not as 0.
    const GateLimits& limits = gate.limits();
    // What the responses' Keep-Alive header announces.
    set_keep_alive_timeout(std::chrono::ceil<std::chrono::seconds>(limits.arrival).count());
    set_keep_alive_max_count(limits.requestsPerConnection);
    set_payload_max_length(limits.maxBody);
}

bool GatedServer::process_and_close_socket(socket_t sock) {
    std::string client;
    int port = 0;
    peerOf(sock, client, port);
    // The callback holds this, so the server must outlive every call the gate makes to it. The
    // client text is empty if the peer's address could not be read.
    gate_.admit(sock, client, [this](DeadlineSocket& socket, bool last) { return serveOne(socket, last); });
    return true;
}

bool GatedServer::serveOne(DeadlineSocket& socket, bool last) {
    GatedStream stream(socket);
    bool closedByClient = false;
    // Passing last as the library's close flag makes the final response announce that the
    // connection ends.
    const bool answered = process_request(stream, last, closedByClient, nullptr);
    // True only if the request was handled and the client did not ask to close.
    return answered && !closedByClient;
}

}  // namespace vantorelle::preview
