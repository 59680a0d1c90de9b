// The preview's request handling, apart from any socket: a request goes in,
// a response comes out. The HTTP binding (server.cpp) only copies between
// this and the library's records, so every rule here is tested without a
// network.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "renderer/request/controls.h"
#include "renderer/request/options.h"
#include "preview/http.h"
#include "preview/latest_wins.h"
#include "preview/recent_frames.h"
#include "renderer/job/plan.h"
#include "refhost/refhost.h"

namespace vantorelle::preview {

// True for "localhost", "127.0.0.1" and "[::1]", alone or with ":port"
// equal to `port`. Anything else (another name, another port, a malformed
// value) is foreign: a page on another site that rebinds its name to our
// address still sends its own name here.
bool isLoopbackHost(std::string_view host, int port);

// What the encoded frames the page may still fetch may take together.
constexpr size_t kRecentFrameBytes = size_t{64} << 20;

// A sequence's or a movie's frames: their numbers, and how one is read (at
// the depth of the layer the session was given, the first frame's size and
// windows).
struct InputFrames {
    std::vector<int> numbers;                       // ascending, at least one
    std::function<refhost::Image(int frame)> read;  // throws Failure naming the file and frame
};

struct SessionSetup {
    std::filesystem::path input;           // absolute; empty for the test card
    std::filesystem::path saveTarget;      // where Save writes (".png"; ".exr" for float renders); with
                                           // frames, a name with a frame-number field is one frame's file
    std::optional<InputFrames> frames;     // unset: a still, rendered at time 0
    std::filesystem::path modulePath;      // for the command line; empty when found beside the program
    int port = 0;                          // the port the page is served on
    int threads = 0;                       // iterate pool, 0 = all cores
    bool inputWasHalf = false;             // the input file stored half floats
    std::optional<ImageWindows> windows;   // the input file's; unset: the layer is the frame
    OIIO::ParamValueList inputAttributes;  // the input file's metadata, kept in a saved frame
    size_t recentFrameBytes = kRecentFrameBytes;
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

    // The frame a request asks for, taken out of its query: "frame=N", one
    // of setup.frames (the first when not given); 0 for a still, which
    // takes none. Throws UsageError naming the value at fault.
    int takeFrame(NameValues& query) const;

private:
    HttpResponse route(const HttpRequest& request);
    HttpResponse controls() const;
    HttpResponse frame(const HttpRequest& request);
    HttpResponse save(const HttpRequest& request);
    HttpResponse image(std::string_view path) const;
    HttpResponse input(const HttpRequest& request);

    refhost::RenderResult render(const FrameSettings& settings, int frame);
    std::shared_ptr<const refhost::Image> layerAt(int frame, refhost::Depth depth);
    std::shared_ptr<const refhost::Image> proxyFor(const refhost::Image& layer, int frame,
                                                   const refhost::RenderSettings& rs);
    std::string commandFor(const FrameSettings& settings, int frame, const std::filesystem::path& target) const;
    std::filesystem::path savedFile(const std::filesystem::path& target, int frame) const;

    const refhost::Module& module_;
    std::vector<std::string> optionOfIndex_;  // parameter index -> control option name
    SessionSetup setup_;
    Layer layer_;
    std::unique_ptr<refhost::Host> host_;

    // The input's frame `ownFrame_` at its own depth, and at the last other
    // depth asked for.
    std::mutex layersMutex_;
    int ownFrame_ = 0;
    std::shared_ptr<const refhost::Image> ownLayer_, convertedLayer_;

    // The last downsampled proxy layer, made once for the many frames of a
    // drag at the same depth and 1/N (it is the same for all of them).
    struct Proxy {
        int frame = 0;
        refhost::Depth depth;
        int downsampleX = 0, downsampleY = 0;
        std::shared_ptr<const refhost::Image> pixels;
    };
    std::mutex proxyMutex_;
    Proxy proxy_;

    LatestWinsGate gate_;
    std::mutex saveMutex_;  // one Save renders at a time, beside the page's frames

    RecentFrames frames_;
};

}  // namespace vantorelle::preview
