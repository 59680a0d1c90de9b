// The reference host: a real implementation of every host service, a module
// loader, and per-frame render sequencing, as a compositing host does it.
// Standard library and threads only, so that it builds for Windows too.
//
// This is the public face used by the renderer (cli/), the tests and the
// benchmarks. Nothing here includes a module header: modules are loaded by
// path and driven only through their two exports.
//
// Conventions of this host (README.md beside this file says the same):
// - Pixels are alpha, red, green, blue; colour is straight in every world.
//   16-bit full scale is 32768, float full scale 1.0 with larger values kept.
// - Pixel centres sit on integer coordinates; a 16.16 position is
//   (x16, y16) / 65536 buffer pixels; pixel (i, j) covers [i-0.5, i+0.5].
// - Samplers compute in double: bilinear (sub-pixel) or the overlap-weighted
//   box mean (area), both alpha-weighted, outside the world transparent
//   black, alpha 0 giving colour 0. A centre, or a 0.5-radius box on a
//   centre, gives the pixel back bit for bit (the colour of an alpha-0
//   pixel included). An area block with a radius of 0 or less is
//   sampled as a point. The block's area field is not read: the mean is
//   normalised by the box's own 4 rx ry. Boxes over 16 pixels read a
//   summed-area table, built once per source world and frame on first use.
// - Rounding: integer depths round to nearest (half up) and clamp to the
//   channel range, in PixelTraits::store only; float is stored as computed.
// - Copy and fill clip every rectangle to both worlds; empty, inverted or
//   outside rectangles do nothing and succeed. A copy moves the smaller of
//   the two rectangles' sizes, anchored at their top-left corners, and
//   converts between pixel formats when the worlds differ.
// - Time: current_time = frame, time_step = 1, time_scale = 1; a checkout
//   at time t / scale reads the parameters at frame t / scale; keyframes
//   sit at frame numbers. The layer can be checked out only at the frame.
// - Points are stored in full-resolution layer pixels and handed over
//   times 1/N (the downsample factor), rounded to the nearest 1/65536.
//   Sliders are kept inside their valid range at checkout.
// - Downsampled renders (1/N): the render-resolution layer is ceil(W/N) x
//   ceil(H/N); render pixel j sits on full-resolution position N·j and holds
//   the box mean over [N·j - N/2, N·j + N/2] (unit-square overlaps, only
//   the part inside the layer, alpha-weighted), so a point scaled by 1/N
//   lands on the same image content.
// - Regions are full-resolution layer pixels (right, bottom exclusive). At
//   1/N the render-resolution request is left/top divided rounding down,
//   right/bottom divided rounding up. An empty region, or one wholly outside
//   the layer, is refused (HostFailure); a region reaching beyond the layer
//   gives the part inside it (the module clamps its result to the layer).
// - Smart path: the output world covers the pre-render result rectangle and
//   has its corner as origin; its extent hint is the whole world. Layer
//   checkouts are views of the render-resolution layer over the requested
//   rectangle (clipped to the layer), origin at their corner, and end with
//   the Smart Render command. The plain Render command renders the whole
//   layer (a region is then cut from it); it is also used for a module that
//   does not declare smart rendering.
// - Iterate: rows of the area (clipped to the destination) go to a shared
//   pool in chunks; the calling thread works too. The interrupt is checked
//   once per row. Progress callbacks come from worker threads, one at a time.
// - A module that does not declare threaded rendering renders one frame at
//   a time; otherwise Host::render may run for several frames at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"
#include "refhost/fault_injection.h"

namespace refhost {

// A failure of the host itself or of a module, with a message for the user.
class HostFailure : public std::runtime_error {
public:
    HostFailure(const std::string& message, HostError code = kErrBadCallbackParam)
        : std::runtime_error(message), code_(code) {}
    HostError code() const { return code_; }

private:
    HostError code_;
};

enum class Depth { U8, U16, F32 };
uint32_t pixelFormatOf(Depth depth);
std::optional<Depth> depthOfFormat(uint32_t pixelFormat);  // none for 'badf' or others
size_t bytesPerPixel(Depth depth);
const char* depthName(Depth depth);  // "8", "16", "float"

// An owned world of one pixel format. Rows may be padded (rowPadBytes).
// Channels are alpha, red, green, blue; colour is straight; 16-bit full
// scale is 32768, float full scale 1.0.
class Image {
public:
    Image() = default;
    Image(Depth depth, int width, int height, int rowPadBytes = 0);  // zero-filled
    Image(const Image& other);
    Image& operator=(const Image& other);
    Image(Image&& other) noexcept;             // leaves `other` empty
    Image& operator=(Image&& other) noexcept;

    Depth depth() const { return depth_; }
    int width() const { return world_.width; }
    int height() const { return world_.height; }
    int32_t rowbytes() const { return world_.rowbytes; }
    bool empty() const { return world_.width <= 0 || world_.height <= 0; }

    void* rowData(int y) { return static_cast<uint8_t*>(world_.data) + static_cast<ptrdiff_t>(y) * world_.rowbytes; }
    const void* rowData(int y) const {
        return static_cast<const uint8_t*>(world_.data) + static_cast<ptrdiff_t>(y) * world_.rowbytes;
    }
    template <class P> P* row(int y) { return static_cast<P*>(rowData(y)); }
    template <class P> const P* row(int y) const { return static_cast<const P*>(rowData(y)); }

    // The host's record of this image. Origin and extent hint default to
    // (0, 0) and the whole image.
    EffectWorld& world() { return world_; }
    const EffectWorld& world() const { return world_; }

    // True when both hold the same size, depth and pixel bytes (padding ignored).
    bool samePixels(const Image& other) const;

    struct FreeBytes {  // releases calloc'd pixels
        void operator()(uint8_t* p) const;
    };

private:
    Depth depth_ = Depth::U8;
    // Zero-filled by calloc, so that a large world's pages are cleared where
    // they are first written (by the iterate threads) instead of up front.
    std::unique_ptr<uint8_t[], FreeBytes> storage_;
    size_t storageBytes_ = 0;
    EffectWorld world_{};
};

// Converts between depths with the host's rounding (integer depths round to
// nearest; float keeps values beyond full scale, clamped on the way down).
Image convertDepth(const Image& src, Depth to);

// The host's box filter for a render at 1/factor (see the conventions above).
Image boxDownsample(const Image& src, int factorX, int factorY);

// Raw frame files (a small header, then the pixels without row padding), for
// comparing renders across platforms.
void writeRawFrame(const std::filesystem::path& path, const Image& image);  // throws HostFailure
Image readRawFrame(const std::filesystem::path& path);                      // throws HostFailure

// One parameter as Params Setup declared it, decoded.
struct ParamInfo {
    int index = 0;            // 1..8
    int32_t id = 0;
    ParamKind kind = kParamLayer;
    std::string name;         // may be empty (checkboxes)
    std::string label;        // checkbox label
    std::vector<std::string> choices;  // popup
    double defaultValue = 0;  // slider default, checkbox 0/1, popup choice
    double validMin = 0, validMax = 0, sliderMin = 0, sliderMax = 0;
    int precision = 0;
    int displayFlags = 0;
    double defaultXPercent = 0, defaultYPercent = 0;  // points
    bool restrictBounds = false;
    ParamDef raw{};           // the record exactly as the module handed it
};

struct ModuleInfo {
    // Registration call.
    std::string name, matchName, category, entryPointName, supportUrl;
    uint32_t kind = 0;
    int32_t apiVersion = 0, apiSubversion = 0, reserved = 0;
    // About, Global Setup, Params Setup.
    std::string aboutText;    // as returned, carriage returns included
    uint32_t version = 0;
    int32_t outFlags = 0, outFlags2 = 0;
    int32_t numParams = 0;
    std::vector<ParamInfo> params;  // indices 1..numParams-1
};

// A loaded module. load() calls PluginDataEntryFunction2 and checks that the
// module declares an effect, the interface version the host speaks and an
// entry point it exports; then About, Global Setup and Params Setup.
class Module {
public:
    static std::unique_ptr<Module> load(const std::filesystem::path& path);  // throws HostFailure
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const ModuleInfo& info() const { return info_; }
    MainEntryFunc mainEntry() const { return main_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Module() = default;
    void* handle_ = nullptr;
    bool globalSetupDone_ = false;
    MainEntryFunc main_ = nullptr;
    std::filesystem::path path_;
    ModuleInfo info_;
};

// Parameter values with keyframes, in the units a user sees: sliders as
// numbers, checkboxes 0/1, popups from 1, points in full-resolution layer
// pixels. Sliders and points interpolate linearly between keyframes,
// checkboxes and popups hold. Frames are the renderer's frame numbers.
class ParamStore {
public:
    // Every parameter starts at its declared default (points from their
    // percentage defaults on a layer of this size).
    ParamStore(const ModuleInfo& info, int layerWidth, int layerHeight);

    void set(int index, double value);                         // static value
    void setPoint(int index, double x, double y);
    void addKey(int index, double frame, double value);        // keyframe
    void addPointKey(int index, double frame, double x, double y);

    double valueAt(int index, double frame) const;
    std::pair<double, double> pointAt(int index, double frame) const;
    const ParamInfo& info(int index) const;
    int count() const;  // including the layer, as Params Setup reported

private:
    struct Key { double frame; double x; double y; };
    struct Track { ParamInfo info; std::vector<Key> keys; };
    Track& track(int index, bool point);
    void insertKey(int index, Track& track, const Key& key);
    Key keyAt(int index, double frame) const;
    std::vector<Track> tracks_;  // index 0 is the layer (unused)
    std::vector<bool> staticValue_;  // true while a track holds a set() value, not keyframes
};

struct RenderSettings {
    int32_t quality = kQualityLow;      // kQualityHigh for the area sampler
    Depth depth = Depth::U8;
    int downsampleX = 1, downsampleY = 1;   // render at 1/N
    RationalScale pixelAspect{1, 1};        // of the layer
    std::optional<Rect> region;             // full-resolution layer pixels
    bool legacyRender = false;              // the plain Render command (11)
    // Tests: a host service that fails at its n-th call of the frame. Unset:
    // the plan of VANTORELLE_FAULT, if any (see fault_injection.h).
    std::optional<FaultPlan> fault;
};

struct FrameProgress {
    int frame = 0;
    int64_t rowsDone = 0, rowsTotal = 0;
};

struct RenderResult {
    HostError code = kErrNone;
    Image output;        // the rendered rectangle
    Rect outputRect{};   // where it lies, in render-resolution layer pixels
    std::vector<int32_t> checkoutIds;  // layer checkouts the module made, in order
    FaultReport faults;  // the frame's service calls, counted for fault injection
};

// Runs frames through a module with real host services.
class Host {
public:
    // threads: size of the iterate pool, 0 = all cores.
    explicit Host(const Module& module, int threads = 0);
    ~Host();

    // Renders one frame of a layer. `layer` is the full-resolution input
    // frame in any depth (converted to settings.depth). Thread-safe: several
    // frames may render at once. Returns the module's code; the output is
    // valid only when the code is kErrNone.
    RenderResult render(const Image& layer, const ParamStore& params, int frame,
                        const RenderSettings& settings,
                        const std::function<void(const FrameProgress&)>& progress = {});

    // Makes every render in flight return kErrInterruptCancel promptly.
    void interrupt();
    bool interrupted() const;
    void clearInterrupt();  // lets later renders run again
    int threads() const;    // size of the iterate pool

    // Memory behind the area sampler's tables is kept from frame to frame
    // for the next frame's tables. Once no further frame will start, this
    // frees it, now and as the frames in flight finish, so that it does not
    // stay beside the last frames while they are written.
    void stopKeepingTableMemory();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace refhost
