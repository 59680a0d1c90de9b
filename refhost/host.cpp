// Render sequencing: one frame through Smart Pre-Render and Smart Render, or
// through the plain Render command.
#include <cmath>

#include "refhost/pixels.h"
#include "refhost/services.h"

namespace refhost {

using ProgressFunc = std::function<void(const FrameProgress&)>;

struct Host::Impl {
    explicit Impl(const Module& m, int threads) : module(m), pool(threads) {}
    const Module& module;
    WorkerPool pool;
    std::atomic<bool> interrupt{false};
    std::mutex progressMutex;
    std::mutex serialMutex;   // for modules that do not declare threaded rendering
    TableMemory tableMemory;  // summed-area tables' memory, kept from frame to frame

    // Progress of every frame, one report at a time.
    void report(const ProgressFunc& progress, const FrameProgress& p) {
        std::lock_guard lock(progressMutex);
        progress(p);
    }

    // The services' view of one frame: this host's pool, interrupt and table
    // memory, the frame's faults, parameters, render-resolution layer and time.
    void setUpContext(CallContext& ctx, FaultInjector& faults, const ParamStore& params, const EffectWorld& layerWorld,
                      FrameTime time, const RenderSettings& settings, const ProgressFunc& progress) {
        const int frame = static_cast<int>(std::floor(time.frames()));
        ctx.faults = &faults;
        ctx.summedAreas.faults = &faults;
        ctx.summedAreas.memory = &tableMemory;
        ctx.pool = &pool;
        ctx.interrupt = &interrupt;
        ctx.params = &params;
        ctx.pointScaleX = 1.0 / settings.downsampleX;
        ctx.pointScaleY = 1.0 / settings.downsampleY;
        ctx.layerWorld = &layerWorld;
        ctx.frameTime = time.value;
        ctx.frameTimeScale = time.scale;
        ctx.pixelAspect = settings.pixelAspect;
        ctx.shuffledPixels = settings.shuffledPixels;
        if (progress)
            ctx.progress = [this, &progress, frame](int64_t done, int64_t total) {
                report(progress, FrameProgress{frame, done, total});
            };
    }
};

Host::Host(const Module& module, int threads) : impl_(std::make_unique<Impl>(module, threads)) {}
Host::~Host() = default;

void Host::interrupt() { impl_->interrupt.store(true); }
bool Host::interrupted() const { return impl_->interrupt.load(); }
void Host::clearInterrupt() { impl_->interrupt.store(false); }
int Host::threads() const { return impl_->pool.size(); }
void Host::stopKeepingTableMemory() { impl_->tableMemory.stopKeeping(); }

namespace {

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

int32_t bitDepthOf(Depth d) {
    return visitDepth(d, [](auto pixel) { return PixelTraits<decltype(pixel)>::kBitsPerChannel; });
}

std::string rectText(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

Rect clampedToBounds(const Rect& r, const Rect& bounds) {
    const Rect c = intersect(r, bounds);
    return rectIsEmpty(c) ? Rect{0, 0, 0, 0} : c;
}

void checkSettings(const ModuleInfo& info, const Image& layer, const ParamStore& params, const RenderSettings& s) {
    if (layer.empty())
        throw HostFailure("the input layer is empty (" + std::to_string(layer.width()) + " x " +
                          std::to_string(layer.height()) + ")");
    if (s.depth == Depth::U16 && !(info.outFlags & kOutFlagDeepColorAware))
        throw HostFailure("the module " + info.name + " does not handle 16-bit pixels");
    if (s.depth == Depth::F32 && !(info.outFlags2 & kOutFlag2FloatColorAware))
        throw HostFailure("the module " + info.name + " does not handle float pixels");
    if (s.downsampleX < 1 || s.downsampleY < 1)
        throw HostFailure("downsample factors must be 1 or more (got " + std::to_string(s.downsampleX) + " x " +
                          std::to_string(s.downsampleY) + ")");
    if (s.pixelAspect.num <= 0 || s.pixelAspect.den == 0)
        throw HostFailure("the pixel aspect ratio " + std::to_string(s.pixelAspect.num) + "/" +
                          std::to_string(s.pixelAspect.den) + " is not a positive ratio");
    if (params.count() != info.numParams)
        throw HostFailure("the parameter store holds " + std::to_string(params.count()) +
                          " parameters; the module declares " + std::to_string(info.numParams));
    if (s.region) {
        const Rect& r = *s.region;
        if (rectIsEmpty(r)) throw HostFailure("the region " + rectText(r) + " is empty (left,top,right,bottom)");
        if (rectIsEmpty(intersect(r, Rect{0, 0, layer.width(), layer.height()})))
            throw HostFailure("the region " + rectText(r) + " lies outside the layer (" +
                              std::to_string(layer.width()) + " x " + std::to_string(layer.height()) + ")");
    }
}

// The layer at the render depth and resolution: null when the layer's own
// pixels already are, a converted or downsampled copy otherwise.
std::shared_ptr<const Image> prepareRenderLayer(const Image& layer, const RenderSettings& s, WorkerPool* pool) {
    const int dsx = s.downsampleX, dsy = s.downsampleY;
    const bool downsampled = dsx > 1 || dsy > 1;
    if (layer.depth() == s.depth && !downsampled) return nullptr;
    if (layer.depth() == s.depth)  // straight from the layer: no full-size copy first
        return std::make_shared<const Image>(boxDownsample(layer, dsx, dsy, pool));
    Image copy = convertDepth(layer, s.depth, pool);
    if (downsampled) copy = boxDownsample(copy, dsx, dsy, pool);
    return std::make_shared<const Image>(std::move(copy));
}

// The world the module sees, origin (0, 0): the layer's own pixels, the
// settings' prepared layer, or a copy made here (held by `copy`).
EffectWorld renderLayer(const Image& layer, const RenderSettings& s, WorkerPool* pool,
                        std::shared_ptr<const Image>& copy) {
    if (s.preparedLayer) {
        const Image& p = *s.preparedLayer;
        if (p.depth() != s.depth || p.width() != (layer.width() + s.downsampleX - 1) / s.downsampleX ||
            p.height() != (layer.height() + s.downsampleY - 1) / s.downsampleY)
            throw HostFailure("the prepared layer does not match the render's depth and resolution");
    } else {
        copy = prepareRenderLayer(layer, s, pool);
    }
    const Image* source = s.preparedLayer ? s.preparedLayer : copy ? copy.get() : &layer;
    EffectWorld world = source->world();
    world.origin_x = 0;
    world.origin_y = 0;
    return world;
}

// The render-resolution request: the whole layer, or the render pixels whose
// boxes reach into the region (edges scaled outward).
Rect renderRequest(const RenderSettings& s, const Rect& bounds) {
    if (!s.region) return bounds;
    const Rect& r = *s.region;
    const int dsx = s.downsampleX, dsy = s.downsampleY;
    return Rect{static_cast<int32_t>(floorDiv(r.left, dsx)), static_cast<int32_t>(floorDiv(r.top, dsy)),
                static_cast<int32_t>(ceilDiv(r.right, dsx)), static_cast<int32_t>(ceilDiv(r.bottom, dsy))};
}

// Every parameter's value at the frame, as the plain Render command reads
// them; the smart path checks them out itself.
struct ParamArray {
    std::vector<ParamDef> values;
    std::vector<ParamDef*> pointers;

    ParamArray(const CallContext& ctx, int count, double time) : values(static_cast<size_t>(count)) {
        for (int i = 0; i < count; ++i) {
            fillParamRecord(ctx, i, time, &values[static_cast<size_t>(i)]);
            pointers.push_back(&values[static_cast<size_t>(i)]);
        }
    }
};

// The frame's commands to the module, all with the same InData, OutData and
// parameter array. Only the module's own calls of the services are counted
// for faults, so the injector is in force only while the module runs.
class FrameCommands {
public:
    FrameCommands(MainEntryFunc entry, FaultInjector& faults, InData& in, ParamDef** params)
        : entry_(entry), faults_(faults), in_(in), params_(params) {}

    HostError send(int32_t command, EffectWorld* output, void* extra) {
        faults_.setModuleRunning(true);
        setCurrentFaultInjector(&faults_);
        const HostError code = entry_(command, &in_, &out_, params_, output, extra);
        setCurrentFaultInjector(nullptr);
        faults_.setModuleRunning(false);
        return code;
    }

private:
    MainEntryFunc entry_;
    FaultInjector& faults_;
    InData& in_;
    OutData out_{};
    ParamDef** params_;
};

// The plain Render command: the whole layer into a world of its size; a
// region is then cut from it.
void renderPlain(FrameCommands& commands, CallContext& ctx, const RenderSettings& s, const Rect& request,
                 RenderResult& result) {
    const EffectWorld& layer = *ctx.layerWorld;
    Image full(s.depth, layer.width, layer.height);
    result.code = commands.send(kCmdRender, &full.world(), nullptr);
    result.outputRect = clampedToBounds(request, wholeWorld(layer));
    if (result.code == kErrNone && s.region) {
        const Rect& r = result.outputRect;
        Image crop(s.depth, r.right - r.left, r.bottom - r.top);
        const Rect whole{0, 0, crop.width(), crop.height()};
        utilityCallbacks()->copy(ctx.handle(), &full.world(), &crop.world(), &r, &whole);
        crop.world().origin_x = r.left;
        crop.world().origin_y = r.top;
        result.output = std::move(crop);
    } else {
        result.output = std::move(full);
    }
}

// The output world of Smart Render: the pre-render's result rectangle (an
// empty one kept at its corner), with that corner as origin. A result
// larger than this host renders is refused.
Image smartOutput(const PreRenderOutput& preOut, Depth depth, Rect& r) {
    r = preOut.result_rect;
    if (rectIsEmpty(r)) r = Rect{r.left, r.top, r.left, r.top};
    const int64_t w = int64_t{r.right} - r.left, h = int64_t{r.bottom} - r.top;
    if (w * h > (int64_t{1} << 28)) {
        if (preOut.delete_pre_render_data) preOut.delete_pre_render_data(preOut.pre_render_data);
        throw HostFailure("the module asks for a result of " + std::to_string(w) + " x " + std::to_string(h) +
                          " pixels, more than this host renders");
    }
    Image output(depth, static_cast<int>(w), static_cast<int>(h));
    output.world().origin_x = r.left;
    output.world().origin_y = r.top;
    return output;
}

// Smart Pre-Render with the request, then Smart Render into the output world.
void renderSmart(FrameCommands& commands, CallContext& ctx, const RenderSettings& s, const Rect& request,
                 RenderResult& result) {
    PreRenderInput preIn{};
    preIn.output_request.rect = request;
    preIn.output_request.field = 0;
    preIn.output_request.channel_mask = 0xf;  // alpha, red, green, blue
    preIn.bit_depth = bitDepthOf(s.depth);
    PreRenderOutput preOut{};
    PreRenderExtra pre{&preIn, &preOut, preRenderCallbacks()};
    result.code = commands.send(kCmdSmartPreRender, nullptr, &pre);
    if (result.code != kErrNone) return;

    Rect r{};
    Image output = smartOutput(preOut, s.depth, r);
    ctx.outputWorld = &output.world();

    SmartRenderInput smartIn{};
    smartIn.output_request = preIn.output_request;
    smartIn.bit_depth = preIn.bit_depth;
    smartIn.pre_render_data = preOut.pre_render_data;
    SmartRenderExtra smart{&smartIn, smartRenderCallbacks()};
    result.code = commands.send(kCmdSmartRender, nullptr, &smart);
    if (preOut.delete_pre_render_data) preOut.delete_pre_render_data(preOut.pre_render_data);
    {
        // Every checkout of the frame ends with the command.
        std::lock_guard lock(ctx.checkoutMutex);
        result.checkoutIds = ctx.checkoutOrder;
        ctx.checkouts.clear();
    }
    result.outputRect = r;
    result.output = std::move(output);
}

}  // namespace

RenderResult Host::render(const Image& layer, const ParamStore& params, int frame, const RenderSettings& settings,
                          const ProgressFunc& progress) {
    return render(layer, params, FrameTime{frame, 1}, settings, progress);
}

RenderResult Host::render(const Image& layer, const ParamStore& params, FrameTime time, const RenderSettings& settings,
                          const ProgressFunc& progress) {
    if (time.scale == 0) throw HostFailure("a frame time's scale must not be 0");
    const int frame = static_cast<int>(std::floor(time.frames()));
    const ModuleInfo& info = impl_->module.info();
    checkSettings(info, layer, params, settings);
    RenderResult result;
    if (impl_->interrupt.load()) {
        result.code = kErrInterruptCancel;
        return result;
    }
    std::unique_lock serial(impl_->serialMutex, std::defer_lock);
    if (!(info.outFlags2 & kOutFlag2SupportsThreadedRendering)) serial.lock();

    std::shared_ptr<const Image> layerCopy;
    const EffectWorld inputWorld = renderLayer(layer, settings, &impl_->pool, layerCopy);
    const Rect request = renderRequest(settings, wholeWorld(inputWorld));

    CallContext ctx;
    FaultInjector faults(settings.fault ? settings.fault : faultPlanFromEnvironment());
    impl_->setUpContext(ctx, faults, params, inputWorld, time, settings, progress);
    InData in = makeInData(ctx, FrameDescription{settings.quality, layer.width(), layer.height(),
                                                 static_cast<uint32_t>(settings.downsampleX),
                                                 static_cast<uint32_t>(settings.downsampleY)});
    ParamArray paramArray(ctx, info.numParams, time.frames());
    FrameCommands commands(impl_->module.mainEntry(), faults, in, paramArray.pointers.data());

    if (settings.legacyRender || !(info.outFlags2 & kOutFlag2SupportsSmartRender))
        renderPlain(commands, ctx, settings, request, result);
    else
        renderSmart(commands, ctx, settings, request, result);
    result.faults = faults.report();
    if (result.code == kErrNone && progress)
        impl_->report(progress, FrameProgress{frame, result.output.height(), result.output.height()});
    return result;
}

std::shared_ptr<const Image> Host::prepareLayer(const Image& layer, const RenderSettings& settings) {
    return prepareRenderLayer(layer, settings, &impl_->pool);
}

}  // namespace refhost
