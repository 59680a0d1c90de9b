// Render sequencing: one frame through Smart Pre-Render and Smart Render, or
// through the plain Render command.
#include <cmath>

#include "refhost/pixels.h"
#include "refhost/services.h"

namespace refhost {

struct Host::Impl {
    explicit Impl(const Module& m, int threads) : module(m), pool(threads) {}
    const Module& module;
    WorkerPool pool;
    std::atomic<bool> interrupt{false};
    std::mutex progressMutex;
    std::mutex serialMutex;  // for modules that do not declare threaded rendering
    TableMemory tableMemory; // summed-area tables' memory, kept from frame to frame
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

int32_t bitDepthOf(Depth d) { return d == Depth::U8 ? 8 : d == Depth::U16 ? 16 : 32; }

std::string rectText(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

Rect clampedToBounds(const Rect& r, const Rect& bounds) {
    Rect c{std::max(r.left, bounds.left), std::max(r.top, bounds.top), std::min(r.right, bounds.right),
           std::min(r.bottom, bounds.bottom)};
    return rectIsEmpty(c) ? Rect{0, 0, 0, 0} : c;
}

void checkSettings(const ModuleInfo& info, const Image& layer, const ParamStore& params, const RenderSettings& s) {
    if (layer.empty()) throw HostFailure("the input layer is empty (" + std::to_string(layer.width()) + " x " +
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
            throw HostFailure("the region " + rectText(r) + " lies outside the layer (" + std::to_string(layer.width()) +
                              " x " + std::to_string(layer.height()) + ")");
    }
}

}  // namespace

RenderResult Host::render(const Image& layer, const ParamStore& params, int frame, const RenderSettings& settings,
                          const std::function<void(const FrameProgress&)>& progress) {
    const ModuleInfo& info = impl_->module.info();
    checkSettings(info, layer, params, settings);
    RenderResult result;
    if (impl_->interrupt.load()) {
        result.code = kErrInterruptCancel;
        return result;
    }

    const bool legacy = settings.legacyRender || !(info.outFlags2 & kOutFlag2SupportsSmartRender);
    std::unique_lock serial(impl_->serialMutex, std::defer_lock);
    if (!(info.outFlags2 & kOutFlag2SupportsThreadedRendering)) serial.lock();

    const int dsx = settings.downsampleX, dsy = settings.downsampleY;
    // The module reads the layer's own pixels when they are already at the
    // render depth and resolution; a converted or downsampled copy otherwise.
    Image converted;
    EffectWorld inputWorld{};
    if (layer.depth() == settings.depth && dsx == 1 && dsy == 1) {
        inputWorld = layer.world();
    } else {
        converted = convertDepth(layer, settings.depth);
        if (dsx > 1 || dsy > 1) converted = boxDownsample(converted, dsx, dsy);
        inputWorld = converted.world();
    }
    inputWorld.origin_x = 0;
    inputWorld.origin_y = 0;
    const Rect bounds{0, 0, inputWorld.width, inputWorld.height};
    Rect request = bounds;
    if (settings.region) {
        // Render pixels whose boxes reach into the region: edges scaled outward.
        const Rect& r = *settings.region;
        request = Rect{static_cast<int32_t>(floorDiv(r.left, dsx)), static_cast<int32_t>(floorDiv(r.top, dsy)),
                       static_cast<int32_t>(ceilDiv(r.right, dsx)), static_cast<int32_t>(ceilDiv(r.bottom, dsy))};
    }

    CallContext ctx;
    FaultInjector faults(settings.fault ? settings.fault : faultPlanFromEnvironment());
    ctx.faults = &faults;
    ctx.summedAreas.faults = &faults;
    ctx.summedAreas.memory = &impl_->tableMemory;
    ctx.pool = &impl_->pool;
    ctx.interrupt = &impl_->interrupt;
    ctx.params = &params;
    ctx.pointScaleX = 1.0 / dsx;
    ctx.pointScaleY = 1.0 / dsy;
    ctx.layerWorld = &inputWorld;
    ctx.frameTime = frame;
    ctx.frameTimeStep = 1;
    ctx.frameTimeScale = 1;
    ctx.pixelAspect = settings.pixelAspect;
    if (progress)
        ctx.progress = [&](int64_t done, int64_t total) {
            std::lock_guard lock(impl_->progressMutex);
            progress(FrameProgress{frame, done, total});
        };

    InData in{};
    in.inter = interactCallbacks();
    in.utils = utilityCallbacks();
    in.effect_ref = ctx.handle();
    in.quality = settings.quality;
    in.current_time = frame;
    in.time_step = 1;
    in.time_scale = 1;
    in.width = layer.width();
    in.height = layer.height();
    in.downsample_x = RationalScale{1, static_cast<uint32_t>(dsx)};
    in.downsample_y = RationalScale{1, static_cast<uint32_t>(dsy)};
    in.pixel_aspect_ratio = settings.pixelAspect;
    in.basic_suite = basicSuite();

    // The parameter array holds every value at the frame, as the plain
    // Render command reads them; the smart path checks them out itself.
    std::vector<ParamDef> values(static_cast<size_t>(info.numParams));
    std::vector<ParamDef*> valuePointers;
    for (int i = 0; i < info.numParams; ++i) {
        fillParamRecord(ctx, i, frame, &values[static_cast<size_t>(i)]);
        valuePointers.push_back(&values[static_cast<size_t>(i)]);
    }
    OutData out{};
    // Only the module's own calls of the services are counted for faults.
    const MainEntryFunc entry = impl_->module.mainEntry();
    auto main = [&](int32_t command, InData* inData, OutData* outData, ParamDef** paramArray, EffectWorld* output,
                    void* extra) {
        faults.setModuleRunning(true);
        setCurrentFaultInjector(&faults);
        const HostError code = entry(command, inData, outData, paramArray, output, extra);
        setCurrentFaultInjector(nullptr);
        faults.setModuleRunning(false);
        return code;
    };

    if (legacy) {
        Image full(settings.depth, inputWorld.width, inputWorld.height);
        result.code = main(kCmdRender, &in, &out, valuePointers.data(), &full.world(), nullptr);
        result.outputRect = clampedToBounds(request, bounds);
        if (result.code == kErrNone && settings.region) {
            const Rect& r = result.outputRect;
            Image crop(settings.depth, r.right - r.left, r.bottom - r.top);
            const Rect whole{0, 0, crop.width(), crop.height()};
            utilityCallbacks()->copy(ctx.handle(), &full.world(), &crop.world(), &r, &whole);
            crop.world().origin_x = r.left;
            crop.world().origin_y = r.top;
            result.output = std::move(crop);
        } else {
            result.output = std::move(full);
        }
    } else {
        PreRenderInput preIn{};
        preIn.output_request.rect = request;
        preIn.output_request.field = 0;
        preIn.output_request.channel_mask = 0xf;  // alpha, red, green, blue
        preIn.bit_depth = bitDepthOf(settings.depth);
        PreRenderOutput preOut{};
        PreRenderExtra pre{&preIn, &preOut, preRenderCallbacks()};
        result.code = main(kCmdSmartPreRender, &in, &out, valuePointers.data(), nullptr, &pre);
        if (result.code != kErrNone) {
            result.faults = faults.report();
            return result;
        }

        Rect r = preOut.result_rect;
        if (rectIsEmpty(r)) r = Rect{r.left, r.top, r.left, r.top};
        const int64_t w = int64_t{r.right} - r.left, h = int64_t{r.bottom} - r.top;
        if (w * h > (int64_t{1} << 28)) {
            if (preOut.delete_pre_render_data) preOut.delete_pre_render_data(preOut.pre_render_data);
            throw HostFailure("the module asks for a result of " + std::to_string(w) + " x " + std::to_string(h) +
                              " pixels, more than this host renders");
        }
        Image output(settings.depth, static_cast<int>(w), static_cast<int>(h));
        output.world().origin_x = r.left;
        output.world().origin_y = r.top;
        ctx.outputWorld = &output.world();

        SmartRenderInput smartIn{};
        smartIn.output_request = preIn.output_request;
        smartIn.bit_depth = preIn.bit_depth;
        smartIn.pre_render_data = preOut.pre_render_data;
        SmartRenderExtra smart{&smartIn, smartRenderCallbacks()};
        result.code = main(kCmdSmartRender, &in, &out, valuePointers.data(), nullptr, &smart);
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
    result.faults = faults.report();
    if (result.code == kErrNone && progress) {
        std::lock_guard lock(impl_->progressMutex);
        progress(FrameProgress{frame, result.output.height(), result.output.height()});
    }
    return result;
}

}  // namespace refhost
