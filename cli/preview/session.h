// The preview's request handling, apart from any socket: a request goes in,
// a response comes out. The HTTP binding (server.cpp) only copies between
// this and the library's records, so every rule here is tested without a
// network.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/controls.h"
#include "cli/options.h"
#include "cli/preview/latest_wins.h"
#include "cli/render_plan.h"
#include "refhost/refhost.h"

namespace vantorelle::preview {

using NameValues = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;   // "GET", "POST", ...
    std::string path;     // decoded, without the query
    NameValues query;     // decoded
    NameValues headers;   // names in any case
    std::string body;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    NameValues headers;
};

// True for "localhost", "127.0.0.1" and "[::1]", alone or with ":port"
// equal to `port`. Anything else (another name, another port, a malformed
// value) is foreign: a page on another site that rebinds its name to our
// address still sends its own name here.
bool isLoopbackHost(std::string_view host, int port);

struct SessionSetup {
    std::filesystem::path input;        // absolute; empty for the test card
    std::filesystem::path saveTarget;   // where Save writes (".png"; ".exr" for float renders)
    std::filesystem::path modulePath;   // for the command line; empty when found beside the program
    int port = 0;                       // the port the page is served on
    int threads = 0;                    // iterate pool, 0 = all cores
    bool inputWasHalf = false;          // the input file stored half floats
    std::optional<ImageWindows> windows;  // the input file's; unset: the layer is the frame
};

// One frame as a request asks for it, every value checked: the options the
// command line would give, and the renderer's plan for them.
struct FrameSettings {
    RenderOptions options;
    std::vector<ResolvedSetting> controls;  // as given, in the frame's coordinates; plan.controls are the layer's
    FramePlan plan;
    std::vector<std::pair<std::string, std::string>> commandOptions;  // for the render command line
};

class PreviewSession {
public:
    PreviewSession(const refhost::Module& module, refhost::Image layer, SessionSetup setup);
    ~PreviewSession();

    HttpResponse handle(const HttpRequest& request);

    // The downsample factor the page uses while something moves: the
    // smallest that brings the longer side down to about 640 pixels.
    int proxyDownsample() const;

    // Interprets a request's query like the command line's options. Throws
    // UsageError naming the value at fault.
    FrameSettings parseFrameSettings(const NameValues& query) const;

    // The save target for a render depth: PNG holds 8 and 16 bits, EXR float.
    std::filesystem::path saveTargetFor(refhost::Depth depth) const;

private:
    HttpResponse route(const HttpRequest& request);
    HttpResponse controls() const;
    HttpResponse frame(const HttpRequest& request);
    HttpResponse save(const HttpRequest& request);
    HttpResponse image(std::string_view path) const;

    refhost::RenderResult render(const FrameSettings& settings);
    const refhost::Image& layerAt(refhost::Depth depth);
    std::string commandFor(const FrameSettings& settings) const;

    const refhost::Module& module_;
    std::vector<std::string> optionOfIndex_;  // parameter index -> control option name
    SessionSetup setup_;
    Layer layer_;
    std::unique_ptr<refhost::Host> host_;

    std::mutex layersMutex_;
    std::map<refhost::Depth, refhost::Image> layers_;  // the input in each render depth asked for

    LatestWinsGate gate_;

    mutable std::mutex imagesMutex_;
    uint64_t nextImageId_ = 1;
    std::deque<std::pair<uint64_t, std::string>> images_;  // the last few PNGs the page may fetch
};

}  // namespace vantorelle::preview
