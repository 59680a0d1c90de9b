// The reference host: a real implementation of every host service, a module
// loader, and per-frame render sequencing, as a compositing host does it.
// Standard library and threads only, so that it builds for Windows too.
//
// This is the public face used by the renderer (cli/), the tests and the
// benchmarks. Nothing here includes a module header: modules are loaded by
// path and driven only through their two exports.
//
// The host's conventions (pixels, positions, samplers, rounding, copy and
// fill, time, parameters, downsampled renders, regions, the smart and plain
// paths, iterate, threads) are written down once, in README.md beside this file.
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

class WorkerPool;

// Converts between depths with the host's rounding (integer depths round to
// nearest; float keeps values beyond full scale, clamped on the way down).
// With a pool, rows are shared over its threads (the same pixels).
Image convertDepth(const Image& src, Depth to, WorkerPool* pool = nullptr);

// The host's box filter for a render at 1/factor (README.md: downsampled
// renders). With a pool, rows are shared over its threads (the same pixels).
Image boxDownsample(const Image& src, int factorX, int factorY, WorkerPool* pool = nullptr);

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
    // Tests: the iterate service calls the area's pixels in an order shuffled
    // by this seed (every pixel once, rows and columns mixed, spread over the
    // pool), as a host that keeps no order may. Unset: rows in order.
    std::optional<uint64_t> shuffledPixels;
    // The layer already at the render's depth and resolution, made by
    // Host::prepareLayer for these settings and reused over several renders
    // (the preview's drags); null: made for this render.
    const Image* preparedLayer = nullptr;
};

// A time as a host sends it: value / scale frames (scale 1: whole frames).
struct FrameTime {
    int32_t value = 0;
    uint32_t scale = 1;
    double frames() const { return static_cast<double>(value) / static_cast<double>(scale); }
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
    // The same at a time between frames (motion blur's sub-frame samples):
    // the module sees it as current_time / time_scale, and its checkouts
    // at that time read the parameters there.
    RenderResult render(const Image& layer, const ParamStore& params, FrameTime time,
                        const RenderSettings& settings,
                        const std::function<void(const FrameProgress&)>& progress = {});

    // Makes every render in flight return kErrInterruptCancel promptly.
    void interrupt();
    bool interrupted() const;
    void clearInterrupt();  // lets later renders run again
    int threads() const;    // size of the iterate pool

    // The layer as a render with these settings sees it: converted to their
    // depth and box-filtered to their resolution, on the host's threads.
    // Null when the layer already is that (no copy is needed).
    std::shared_ptr<const Image> prepareLayer(const Image& layer, const RenderSettings& settings);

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
