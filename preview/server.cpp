// The preview's HTTP binding: two listening sockets (127.0.0.1 and ::1) on
// one port, their connections through one RequestGate, every request handed
// to PreviewSession as plain records.
#include <httplib.h>

#include <fmt/format.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "renderer/base/errors.h"
#include "renderer/images/reader.h"
#include "renderer/module/module_file.h"
#include "preview/gated_server.h"
#include "preview/preview.h"
#include "preview/preview_input.h"
#include "preview/request_gate.h"
#include "preview/session.h"
#include "renderer/base/stop_signals.h"
#include "renderer/job/testcard.h"

namespace vantorelle {
namespace fs = std::filesystem;
using preview::HttpRequest;
using preview::HttpResponse;

namespace {

// Socket options; they take effect when the socket is made, so before binding.
void configure(httplib::Server& server) {
    server.set_tcp_nodelay(true);  // small answers must not wait for a delayed acknowledgement
    // The library's default also sets SO_REUSEPORT, which lets a second
    // process bind our port and take over part of our connections. Address
    // reuse alone only allows a restart while old connections linger.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

void serve(httplib::Server& server, preview::PreviewSession& session) {
    auto handler = [&session](const httplib::Request& req, httplib::Response& res) {
        HttpRequest request;
        request.method = req.method;
        request.path = req.path;
        for (const auto& [name, value] : req.params) request.query.emplace_back(name, value);
        for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
        request.body = req.body;
        HttpResponse response = session.handle(request);
        res.status = response.status;
        for (const auto& [name, value] : response.headers) res.set_header(name, value);
        // Moved, not copied: a frame's PNG may be many megabytes.
        res.body = std::move(response.body);
        res.set_header("Content-Type", response.contentType);
    };
    const char* everything = ".*";
    server.Get(everything, handler);
    server.Post(everything, handler);
    server.Put(everything, handler);
    server.Delete(everything, handler);
    server.Options(everything, handler);
    server.Patch(everything, handler);
}

// What ends the serving: a stop signal, or the IPv4 server ending by itself
// (its socket failed).
struct StopRequest {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false, listenEnded = false;

    void note(bool StopRequest::*what) {
        {
            std::lock_guard lock(mutex);
            this->*what = true;
        }
        changed.notify_all();
    }
};

// Serves on both servers (v6 may be absent) until `stop` says so, then stops
// them. A server that has not begun to listen yet ignores stop(), so each is
// stopped again until it has ended.
void listenUntilStopped(httplib::Server& v4, httplib::Server* v6, StopRequest& stop) {
    std::atomic<int> listening{v6 ? 2 : 1};
    std::thread v6Thread;
    if (v6) {
        v6Thread = std::thread([&] {
            v6->listen_after_bind();
            --listening;
        });
    }
    std::thread v4Thread([&] {
        v4.listen_after_bind();
        --listening;
        stop.note(&StopRequest::listenEnded);
    });
    {
        std::unique_lock lock(stop.mutex);
        stop.changed.wait(lock, [&] { return stop.signalled || stop.listenEnded; });
    }
    while (listening > 0) {
        v4.stop();
        if (v6) v6->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    v4Thread.join();
    if (v6Thread.joinable()) v6Thread.join();
}

// The layer shown (the test card, or the input's first frame) and what the
// session keeps of the input.
refhost::Image openLayer(const PreviewOptions& o, preview::SessionSetup& setup) {
    setup.threads = o.threads;
    if (!o.modulePath.empty()) setup.modulePath = fs::absolute(o.modulePath);
    if (o.input.empty()) {
        setup.saveTarget = fs::absolute("vantorelle-testcard.png");
        return makeTestCard(refhost::Depth::U8);
    }
    preview::PreviewInput input = preview::openPreviewInput(o.input, o.maxImagePixels);
    setup.input = fs::absolute(o.input);
    setup.inputWasHalf = input.info.halfFloat;
    setup.windows = input.windows;
    setup.inputAttributes = std::move(input.info.attributes);
    setup.frames = std::move(input.frames);
    setup.saveTarget = std::move(input.saveTarget);
    return std::move(input.layer);
}

}  // namespace

int runPreview(const PreviewOptions& o) {
    // The stop signals (stop_signals.h) are blocked first, before any thread
    // exists: loading the module and reading the input start the image
    // library's threads, which would otherwise take them (and die of them,
    // or drop them). A signal that comes before the servers listen is kept.
    StopRequest stopRequest;
    StopSignals signals;
    signals.watch([&](int, int) { stopRequest.note(&StopRequest::signalled); });

    const auto module = loadModule(locateModule(o.modulePath, o.programDir));

    preview::SessionSetup setup;
    refhost::Image layer = openLayer(o, setup);

    // The gate's threads take no signals at all; the stop signals were
    // blocked above, before any thread existed.
    preview::RequestGate gate;
    preview::GatedServer v4(gate), v6(gate);
    configure(v4);
    configure(v6);
    const int port =
        o.port == 0 ? v4.bind_to_any_port("127.0.0.1") : (v4.bind_to_port("127.0.0.1", o.port) ? o.port : -1);
    if (port <= 0)
        throw Failure(o.port == 0 ? std::string("cannot open a port on 127.0.0.1")
                                  : fmt::format("cannot listen on 127.0.0.1 port {} (is it in use?)", o.port));
    const bool haveV6 = v6.bind_to_port("::1", port);
    setup.port = port;

    preview::PreviewSession session(*module, std::move(layer), setup);
    serve(v4, session);
    serve(v6, session);
    // The gate's workers answer through the servers and the session: it
    // stops before either goes. (Before this line nothing listens.)
    struct StopGate {
        preview::RequestGate& gate;
        ~StopGate() { gate.stop(); }
    } stopGate{gate};

    std::printf("Preview of %s at http://127.0.0.1:%d/%s\nPress Ctrl-C to stop.\n",
                setup.input.empty() ? "the built-in test card" : setup.input.string().c_str(), port,
                haveV6 ? fmt::format(" (also http://[::1]:{}/)", port).c_str() : "");
    std::fflush(stdout);

    listenUntilStopped(v4, haveV6 ? &v6 : nullptr, stopRequest);
    return kExitOk;
}

}  // namespace vantorelle
