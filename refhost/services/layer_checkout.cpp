// Layer checkouts of the smart path: Smart Pre-Render's checkout_layer, and
// Smart Render's pixels, check-in and output world.
#include "refhost/pixels.h"
#include "refhost/services/call_context.h"
#include "refhost/services/tables.h"

namespace refhost {

namespace {

// Compares t1/s1 with t2/s2 by cross-multiplying, so no rounding enters: 1/30 equals 2/60 because
// 1 * 60 == 2 * 30. The 64-bit products can't overflow.
bool sameTime(int32_t t1, uint32_t s1, int32_t t2, uint32_t s2) {
    return int64_t{t1} * int64_t{s2} == int64_t{t2} * int64_t{s1};
}

// Records a view of the layer under checkoutId, which checkoutLayerPixels later looks up. No
// pixels are copied, so the view is good only as long as the layer's own memory.
HostError checkoutLayer(EffectHandle effect, int32_t index, int32_t checkoutId, const RenderRequest* request,
                        int32_t time, int32_t, uint32_t timeScale, CheckoutResult* result) {
    CallContext* ctx = contextOf(effect);
    if (!ctx || !ctx->layerWorld || !request || !result || timeScale == 0) return kErrBadCallbackParam;
    if (const auto code = injectedFault(ctx, FaultSite::Layer)) return *code;
    // The host holds one layer, at the frame being rendered.
    if (index != 0 || !sameTime(time, timeScale, ctx->frameTime, ctx->frameTimeScale)) return kErrBadCallbackParam;
    const EffectWorld& layer = *ctx->layerWorld;
    const Rect bounds = wholeWorld(layer);
    Rect got = intersect(request->rect, bounds);
    // Gives each empty intersection the same form, so the width and height below come out as 0 and
    // not negative. An empty request still succeeds, with null data.
    if (rectIsEmpty(got)) got = Rect{0, 0, 0, 0};

    Checkout c;
    c.requested = request->rect;
    // Starting from a copy keeps the layer's rowbytes, which the smaller view needs to step from
    // row to row.
    c.world = layer;
    c.world.width = got.right - got.left;
    c.world.height = got.bottom - got.top;
    c.world.extent_hint = Rect{0, 0, c.world.width, c.world.height};
    c.world.origin_x = layer.origin_x + got.left;
    c.world.origin_y = layer.origin_y + got.top;
    const size_t bpp = bytesPerPixel(worldDepth(layer));
    // For got at left 10, top 5, with 1600 bytes per row and 4 per pixel, the view starts 5 * 1600
    // + 10 * 4 = 8040 bytes into the layer.
    c.world.data = rectIsEmpty(got)
                       ? nullptr
                       : static_cast<uint8_t*>(layer.data) + static_cast<ptrdiff_t>(got.top) * layer.rowbytes +
                             static_cast<ptrdiff_t>(got.left) * static_cast<ptrdiff_t>(bpp);
    {
        std::lock_guard lock(ctx->checkoutMutex);
        // Reusing an id replaces its earlier checkout and makes it available again, while
        // checkoutOrder lists the id once more.
        ctx->checkouts[checkoutId] = c;
        ctx->checkoutOrder.push_back(checkoutId);
    }
    *result = CheckoutResult{};
    result->result_rect = got;
    result->max_result_rect = bounds;
    result->par = ctx->pixelAspect;
    return kErrNone;
}

// Hands out a pointer into the checkouts map. Map entries don't move, so it stays valid while
// other ids are added. An unknown or checked-in id fails and leaves *world null.
HostError checkoutLayerPixels(EffectHandle effect, int32_t checkoutId, EffectWorld** world) {
    CallContext* ctx = contextOf(effect);
    if (!world) return kErrBadCallbackParam;
    *world = nullptr;
    if (!ctx) return kErrBadCallbackParam;
    if (const auto code = injectedFault(ctx, FaultSite::Layer)) return *code;
    std::lock_guard lock(ctx->checkoutMutex);
    auto it = ctx->checkouts.find(checkoutId);
    if (it == ctx->checkouts.end() || it->second.checkedIn) return kErrBadCallbackParam;
    *world = &it->second.world;
    return kErrNone;
}

HostError checkinLayerPixels(EffectHandle effect, int32_t checkoutId) {
    CallContext* ctx = contextOf(effect);
    if (!ctx) return kErrBadCallbackParam;
    std::lock_guard lock(ctx->checkoutMutex);
    auto it = ctx->checkouts.find(checkoutId);
    if (it == ctx->checkouts.end()) return kErrBadCallbackParam;
    // The entry stays in the map, so a second check-in succeeds too, but its pixels can no longer
    // be fetched.
    it->second.checkedIn = true;
    return kErrNone;
}

// Passes on the context's own output world, not a copy. A bad handle or a context without an
// output world gives null and an error.
HostError checkoutOutput(EffectHandle effect, EffectWorld** world) {
    CallContext* ctx = contextOf(effect);
    if (!world) return kErrBadCallbackParam;
    if (const auto code = injectedFault(ctx, FaultSite::Layer)) {
        *world = nullptr;
        return *code;
    }
    *world = ctx ? ctx->outputWorld : nullptr;
    return *world ? kErrNone : kErrBadCallbackParam;
}

constexpr PreRenderCallbacks kPreRender{checkoutLayer};
constexpr SmartRenderCallbacks kSmartRender{checkoutLayerPixels, checkinLayerPixels, checkoutOutput};

}  // namespace

const PreRenderCallbacks* preRenderCallbacks() { return &kPreRender; }
const SmartRenderCallbacks* smartRenderCallbacks() { return &kSmartRender; }

}  // namespace refhost
