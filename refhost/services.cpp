// The host's callback tables and suites: basic suite, World Suite, copy and
// fill, the ANSI utilities, parameters, layer checkouts and iterate.
#include "refhost/services.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "refhost/pixels.h"

namespace refhost {

// Hands an effect tables of function pointers and carries out the calls made through them. Most
// calls turn the opaque effect handle into a CallContext, check their arguments, let a fault
// injector refuse, and then work on state the context owns, under its mutexes where checkouts,
// made worlds or progress are shared. Pixel work picks its pixel type at run time from the world's
// format. Row iteration splits an area into chunks that the calling thread and the WorkerPool at
// the end drain together, and returns once the last chunk is counted.
const void* samplingSuite(Depth depth);  // sampling.cpp

// Gives null for a null handle or a wrong magic number, so callers test one pointer. The magic is
// read through the handle, which must therefore point to readable memory.
CallContext* contextOf(EffectHandle handle) {
    auto* ctx = static_cast<CallContext*>(handle);
    return ctx && ctx->magic == CallContext::kMagic ? ctx : nullptr;
}

namespace {

// Process-wide, not per context: a successful acquireSuite adds one and a successful releaseSuite
// takes one away, so balanced use brings it back to zero.
std::atomic<int64_t> gSuitesHeld{0};

// Runs f with a default-constructed pixel of the world's format.
template <class F> void withPixelType(uint32_t format, F&& f) {
    // The pixel passed to f only carries its type, which f recovers with decltype. A format that
    // is neither of the two deeper ones is treated as 8-bit.
    switch (format) {
        case kPixelFormatArgb64: f(Pixel16{}); break;
        case kPixelFormatArgb128: f(PixelFloat{}); break;
        default: f(Pixel8{}); break;
    }
}

// Null data is accepted only when the world has no pixels; a negative size is refused.
bool worldUsable(const EffectWorld* w) {
    return w && w->width >= 0 && w->height >= 0 && (w->data || w->width == 0 || w->height == 0);
}

Rect wholeWorld(const EffectWorld& w) { return Rect{0, 0, w.width, w.height}; }

// --- Copy and fill ---

template <class To, class From>
void copyPixels(const EffectWorld& src, EffectWorld& dst, int64_t sx, int64_t sy, int64_t dx, int64_t dy, int64_t w,
                int64_t h) {
    // No bounds are checked here: the caller must have clipped the block to both worlds, which
    // also makes the narrowing to int harmless.
    for (int64_t j = 0; j < h; ++j) {
        const From* in = pixelAt<From>(src, static_cast<int>(sx), static_cast<int>(sy + j));
        To* out = pixelAt<To>(dst, static_cast<int>(dx), static_cast<int>(dy + j));
        for (int64_t i = 0; i < w; ++i) out[i] = convertPixel<To, From>(in[i]);
    }
}

HostError copyWorld(EffectHandle effect, EffectWorld* src, EffectWorld* dst, const Rect* srcRect, const Rect* dstRect) {
    // A handle without a context is no error for a copy; it only means that no fault can be
    // injected.
    FaultInjector* faults = contextOf(effect) ? contextOf(effect)->faults : nullptr;
    if (faults && faults->fails(FaultSite::Copy)) return faults->code();
    if (!worldUsable(src) || !worldUsable(dst)) return kErrBadCallbackParam;
    const Rect s = srcRect ? *srcRect : wholeWorld(*src);
    const Rect d = dstRect ? *dstRect : wholeWorld(*dst);
    if (rectIsEmpty(s) || rectIsEmpty(d)) return kErrNone;
    // The copied block is the smaller of the two rectangles, anchored at both
    // top-left corners, then clipped so that it lies inside both worlds.
    const int64_t w = std::min<int64_t>(int64_t{s.right} - s.left, int64_t{d.right} - d.left);
    // Widened to 64 bits before subtracting, since the difference of two extreme 32-bit edges
    // would overflow.
    const int64_t h = std::min<int64_t>(int64_t{s.bottom} - s.top, int64_t{d.bottom} - d.top);
    // i0 to i1 and j0 to j1 are offsets within the block, shared by both sides. With s.left = -3,
    // d.left = 2, w = 8, a source 10 wide and a destination 20 wide, i0 = 3 and i1 = min(8, 13,
    // 18) = 8: source columns 0 to 4 land in columns 5 to 9.
    const int64_t i0 = std::max<int64_t>({0, -int64_t{s.left}, -int64_t{d.left}});
    const int64_t i1 = std::min<int64_t>({w, int64_t{src->width} - s.left, int64_t{dst->width} - d.left});
    const int64_t j0 = std::max<int64_t>({0, -int64_t{s.top}, -int64_t{d.top}});
    const int64_t j1 = std::min<int64_t>({h, int64_t{src->height} - s.top, int64_t{dst->height} - d.top});
    if (i0 >= i1 || j0 >= j1) return kErrNone;

    EffectWorld from = *src;
    Image scratch;
    // Without the scratch image, overlapping rectangles would read pixels that the same copy had
    // already overwritten.
    if (src->data == dst->data) {  // the same pixels: copy through a scratch image
        // The fallback to 8-bit matches the default of withPixelType, so the scratch rows and the
        // typed copy agree on the size of a pixel.
        const auto depth = depthOfFormat(worldPixelFormat(*src)).value_or(Depth::U8);
        try {
            faultAllocation(faults);
            scratch = Image(depth, src->width, src->height);
        } catch (const std::bad_alloc&) {
            return kErrOutOfMemory;
        }
        // The whole source is copied, not just the block, so the source coordinates computed above
        // stay valid in the scratch image. Going row by row leaves out any padding that rowbytes
        // includes.
        for (int y = 0; y < src->height; ++y)
            std::memcpy(scratch.rowData(y), static_cast<const uint8_t*>(src->data) + static_cast<ptrdiff_t>(y) * src->rowbytes,
                        static_cast<size_t>(src->width) * bytesPerPixel(depth));
        from = scratch.world();
    }
    // The nested calls choose source and destination types independently, so a copy between depths
    // converts each pixel on the way.
    withPixelType(worldPixelFormat(*src), [&](auto srcPixel) {
        withPixelType(worldPixelFormat(*dst), [&](auto dstPixel) {
            using From = decltype(srcPixel);
            using To = decltype(dstPixel);
            copyPixels<To, From>(from, *dst, s.left + i0, s.top + j0, d.left + i0, d.top + j0, i1 - i0, j1 - j0);
        });
    });
    return kErrNone;
}

HostError fillWorld(EffectHandle effect, const Pixel8* color, const Rect* rect, EffectWorld* world) {
    if (CallContext* ctx = contextOf(effect); ctx && ctx->faults && ctx->faults->fails(FaultSite::Fill))
        return ctx->faults->code();
    if (!worldUsable(world)) return kErrBadCallbackParam;
    // A null colour fills with transparent black, and a null rectangle below means the whole
    // world.
    const Pixel8 c = color ? *color : Pixel8{0, 0, 0, 0};
    const Rect r = intersect(rect ? *rect : wholeWorld(*world), wholeWorld(*world));
    if (rectIsEmpty(r)) return kErrNone;
    withPixelType(worldPixelFormat(*world), [&](auto pixel) {
        using P = decltype(pixel);
        // Converted once to the world's depth, outside the loops, because every pixel gets the
        // same value.
        const P value = convertPixel<P, Pixel8>(c);
        for (int y = r.top; y < r.bottom; ++y) {
            P* row = pixelAt<P>(*world, 0, y);
            for (int x = r.left; x < r.right; ++x) row[x] = value;
        }
    });
    return kErrNone;
}

double hostPow(double base, double exponent) { return std::pow(base, exponent); }
double hostSqrt(double value) { return std::sqrt(value); }

int hostSprintf(char* buffer, size_t size, const char* format, ...) {
    if (!format) return -1;
    va_list args;
    va_start(args, format);
    // Returns the length the full text needs, even when it is cut: 12345 printed with "%d" into 4
    // bytes stores "123" and returns 5. With size 0 nothing is written and the call only measures.
    const int n = std::vsnprintf(size ? buffer : nullptr, size, format, args);
    va_end(args);
    return n;
}

// --- Parameters ---

HostError checkoutParam(EffectHandle effect, int32_t index, int32_t time, int32_t, uint32_t timeScale,
                        ParamDef* param) {
    CallContext* ctx = contextOf(effect);
    // A zero time scale is refused before the division below; otherwise time 30 at scale 24
    // becomes 1.25.
    if (!ctx || !param || timeScale == 0) return kErrBadCallbackParam;
    if (ctx->faults && ctx->faults->fails(FaultSite::Param)) return ctx->faults->code();
    return fillParamRecord(*ctx, index, static_cast<double>(time) / static_cast<double>(timeScale), param);
}

HostError checkinParam(EffectHandle effect, ParamDef* param) {
    // Nothing is released, as a checkout only fills the caller's record; the arguments are merely
    // validated.
    return contextOf(effect) && param ? kErrNone : kErrBadCallbackParam;
}

HostError addParam(EffectHandle effect, int32_t index, ParamDef* def) {
    CallContext* ctx = contextOf(effect);
    if (!ctx || !ctx->addedParams || !def) return kErrBadCallbackParam;
    // Appending is the only placement: -1, or the next index (the layer is 0).
    const auto next = static_cast<int32_t>(ctx->addedParams->size()) + 1;
    // With two parameters already added, next is 3, so only -1 and 3 are accepted.
    if (index != -1 && index != next) return kErrBadCallbackParam;
    ctx->addedParams->push_back(*def);
    return kErrNone;
}

// --- Layer checkouts ---

bool sameTime(int32_t t1, uint32_t s1, int32_t t2, uint32_t s2) {
    // Cross-multiplying compares the fractions without rounding: 1/24 equals 2/48 because 1 × 48 =
    // 2 × 24. A signed 32-bit value times an unsigned one fits in 64 bits.
    return int64_t{t1} * int64_t{s2} == int64_t{t2} * int64_t{s1};
}

HostError checkoutLayer(EffectHandle effect, int32_t index, int32_t checkoutId, const RenderRequest* request,
                        int32_t time, int32_t, uint32_t timeScale, CheckoutResult* result) {
    CallContext* ctx = contextOf(effect);
    if (!ctx || !ctx->layerWorld || !request || !result || timeScale == 0) return kErrBadCallbackParam;
    if (ctx->faults && ctx->faults->fails(FaultSite::Layer)) return ctx->faults->code();
    // The host holds one layer, at the frame being rendered.
    if (index != 0 || !sameTime(time, timeScale, ctx->frameTime, ctx->frameTimeScale)) return kErrBadCallbackParam;
    const EffectWorld& layer = *ctx->layerWorld;
    const Rect bounds = wholeWorld(layer);
    Rect got = intersect(request->rect, bounds);
    // Normalises any empty overlap, so that the width and height below come out as 0 and never
    // negative. An empty result is still a successful checkout.
    if (rectIsEmpty(got)) got = Rect{0, 0, 0, 0};

    Checkout c;
    c.requested = request->rect;
    // The view starts as a copy of the layer's description and keeps its rowbytes, so it shares
    // the layer's pixels instead of copying them.
    c.world = layer;
    c.world.width = got.right - got.left;
    c.world.height = got.bottom - got.top;
    c.world.extent_hint = Rect{0, 0, c.world.width, c.world.height};
    c.world.origin_x = layer.origin_x + got.left;
    c.world.origin_y = layer.origin_y + got.top;
    const size_t bpp = bytesPerPixel(depthOfFormat(worldPixelFormat(layer)).value_or(Depth::U8));
    // Moves the start to the view's top-left pixel: top 2, left 10, rowbytes 4096 and 4 bytes per
    // pixel give 2 × 4096 + 40 = 8232 bytes. An empty view gets null, with no arithmetic on the
    // layer's pointer.
    c.world.data = rectIsEmpty(got) ? nullptr
                                    : static_cast<uint8_t*>(layer.data) + static_cast<ptrdiff_t>(got.top) * layer.rowbytes +
                                          static_cast<ptrdiff_t>(got.left) * static_cast<ptrdiff_t>(bpp);
    {
        std::lock_guard lock(ctx->checkoutMutex);
        // A repeated id replaces the earlier checkout here, yet is appended to the order once
        // more.
        ctx->checkouts[checkoutId] = c;
        ctx->checkoutOrder.push_back(checkoutId);
    }
    *result = CheckoutResult{};
    result->result_rect = got;
    // The largest possible result is the whole layer, whatever was requested.
    result->max_result_rect = bounds;
    result->par = ctx->pixelAspect;
    return kErrNone;
}

HostError checkoutLayerPixels(EffectHandle effect, int32_t checkoutId, EffectWorld** world) {
    CallContext* ctx = contextOf(effect);
    if (!world) return kErrBadCallbackParam;
    *world = nullptr;
    if (!ctx) return kErrBadCallbackParam;
    if (ctx->faults && ctx->faults->fails(FaultSite::Layer)) return ctx->faults->code();
    // The lock covers the lookup only. The caller receives a pointer into the context's own entry
    // and uses it after the lock is gone.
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
    // The entry stays in the map and is only marked, so a second check-in also succeeds while
    // checkoutLayerPixels now refuses the id.
    it->second.checkedIn = true;
    return kErrNone;
}

HostError checkoutOutput(EffectHandle effect, EffectWorld** world) {
    CallContext* ctx = contextOf(effect);
    if (!world) return kErrBadCallbackParam;
    if (ctx && ctx->faults && ctx->faults->fails(FaultSite::Layer)) {
        *world = nullptr;
        return ctx->faults->code();
    }
    *world = ctx ? ctx->outputWorld : nullptr;
    return *world ? kErrNone : kErrBadCallbackParam;
}

// --- World Suite ---

HostError newWorld(EffectHandle effect, int32_t width, int32_t height, uint8_t, uint32_t pixelFormat,
                   EffectWorld* world) {
    CallContext* ctx = contextOf(effect);
    const auto depth = depthOfFormat(pixelFormat);
    if (!ctx || !world || !depth || width < 0 || height < 0) return kErrBadCallbackParam;
    std::unique_ptr<Image> image;
    // Both kinds of failure become error codes here, so neither exception crosses the callback
    // boundary into the effect.
    try {
        image = std::make_unique<Image>(*depth, width, height);
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    } catch (const HostFailure& e) {
        return e.code();
    }
    *world = image->world();
    // The image's address is the key by which disposeWorld finds it again. It stays valid when the
    // unique_ptr moves into the map, since the Image itself does not move.
    world->host_private = image.get();  // always cleared: new worlds are zero-filled
    std::lock_guard lock(ctx->worldsMutex);
    ctx->madeWorlds[image.get()] = std::move(image);
    return kErrNone;
}

HostError disposeWorld(EffectHandle effect, EffectWorld* world) {
    CallContext* ctx = contextOf(effect);
    if (!ctx || !world) return kErrBadCallbackParam;
    // Held from lookup to erase, so two threads disposing of the same world cannot both find it.
    std::lock_guard lock(ctx->worldsMutex);
    auto it = ctx->madeWorlds.find(world->host_private);
    // Only worlds made by newWorld in this context pass. A successful dispose resets the caller's
    // struct, so repeating it with that struct ends here.
    if (!world->host_private || it == ctx->madeWorlds.end()) return kErrBadCallbackParam;
    // Must come before the erase frees the pixels: a new world could reuse the address and would
    // then be given the old table.
    ctx->summedAreas.forget(world->data);
    ctx->madeWorlds.erase(it);
    *world = EffectWorld{};
    return kErrNone;
}

HostError getPixelFormat(const EffectWorld* world, uint32_t* pixelFormat) {
    if (!world || !pixelFormat) return kErrBadCallbackParam;
    // An unrecognised format both writes the invalid marker and returns an error.
    if (!depthOfFormat(world->host_pixel_format)) {
        *pixelFormat = kPixelFormatInvalid;
        return kErrBadCallbackParam;
    }
    *pixelFormat = world->host_pixel_format;
    return kErrNone;
}

// --- Iterate ---

struct IterateJob {
    // This and runChunk are plain members: they are set before the job is submitted and only read
    // afterwards.
    int64_t totalChunks = 0;
    std::atomic<int64_t> nextChunk{0};
    // Counts skipped chunks as well as executed ones, so it reaches totalChunks even after a
    // failure; the caller's wait depends on that.
    std::atomic<int64_t> chunksDone{0};
    std::atomic<bool> stop{false};
    std::atomic<HostError> firstError{kErrNone};
    std::atomic<int64_t> rowsDone{0};
    std::function<void(int64_t)> runChunk;  // called only for chunks below totalChunks
    std::mutex mutex;
    std::condition_variable finished;

    void fail(HostError code) {
        HostError none = kErrNone;
        // Succeeds only while no error is stored, so later failures cannot replace the first.
        firstError.compare_exchange_strong(none, code);
        stop.store(true);
    }

    // Takes chunks until none is left. A late worker finds none and leaves
    // without touching the caller's data.
    void drain() {
        for (;;) {
            // Each index goes to exactly one thread. The counter runs past totalChunks, as every
            // thread that finds nothing left has still added one.
            const int64_t c = nextChunk.fetch_add(1);
            if (c >= totalChunks) return;
            if (!stop.load(std::memory_order_relaxed)) runChunk(c);
            if (chunksDone.fetch_add(1) + 1 == totalChunks) {
                // Without the lock, the notification could fall between the waiter's check of the
                // count and its going to sleep, and be lost.
                std::lock_guard lock(mutex);
                finished.notify_all();
            }
        }
    }
};

// Calls pixelFunc for each pixel of the area, from several threads at once and in no fixed order
// between chunks, so pixelFunc and refcon must allow concurrent use. The first error or an
// interrupt stops the remaining work.
template <class P>
HostError iterateRows(InData* inData, int32_t progressBase, int32_t progressFinal, EffectWorld* src, const Rect* area,
                      void* refcon, HostError (*pixelFunc)(void*, int32_t, int32_t, P*, P*), EffectWorld* dst) {
    if (!inData || !pixelFunc || !worldUsable(dst)) return kErrBadCallbackParam;
    CallContext* ctx = contextOf(inData->effect_ref);
    if (!ctx) return kErrBadCallbackParam;
    constexpr uint32_t format = PixelTraits<P>::kFormat;
    if (worldPixelFormat(*dst) != format || (src && (!worldUsable(src) || worldPixelFormat(*src) != format)))
        return kErrBadCallbackParam;

    const Rect r = intersect(area ? *area : wholeWorld(*dst), wholeWorld(*dst));
    if (rectIsEmpty(r)) return kErrNone;
    const int64_t rows = r.bottom - r.top;
    const int threads = ctx->pool ? ctx->pool->size() : 1;
    // Aims at about eight chunks per thread, within 1 to 16 rows. 100 rows on 4 threads give 100 /
    // 32 = 3 rows per chunk, hence 34 chunks, the last with a single row.
    const int64_t chunkRows =
        ctx->rowsPerChunk > 0 ? ctx->rowsPerChunk : std::clamp<int64_t>(rows / (int64_t{threads} * 8), 1, 16);

    // Shared because a queued helper may start only after this call has returned; its copy keeps
    // the counters alive for that late drain.
    std::shared_ptr<IterateJob> job;
    try {
        faultAllocation(ctx->faults);
        job = std::make_shared<IterateJob>();
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
    job->totalChunks = (rows + chunkRows - 1) / chunkRows;
    const std::atomic<bool>* interrupt = ctx->interrupt;
    // runChunk captures this raw pointer: a shared_ptr stored inside the job would make the job
    // own itself and never be freed.
    IterateJob* j = job.get();
    job->runChunk = [=](int64_t chunk) {
        const int64_t y0 = r.top + chunk * chunkRows;
        const int64_t y1 = std::min<int64_t>(r.bottom, y0 + chunkRows);
        P blank{};
        for (int64_t y = y0; y < y1; ++y) {
            if (interrupt && interrupt->load(std::memory_order_relaxed)) return j->fail(kErrInterruptCancel);
            if (j->stop.load(std::memory_order_relaxed)) return;
            P* out = pixelAt<P>(*dst, 0, static_cast<int>(y));
            const bool srcRow = src && y < src->height;
            for (int32_t x = r.left; x < r.right; ++x) {
                // Stands in for source pixels outside src, or for all of them when src is null. It
                // is cleared for each pixel because pixelFunc gets a writable pointer and may have
                // changed it.
                blank = P{};
                P* in = srcRow && x < src->width ? pixelAt<P>(*src, x, static_cast<int>(y)) : &blank;
                const HostError code = pixelFunc(refcon, x, static_cast<int32_t>(y), in, out + x);
                if (code != kErrNone) return j->fail(code);
            }
        }
        j->rowsDone.fetch_add(y1 - y0);
        if (ctx->progress) {
            // With base 50, final 150 and 30 of 120 rows done, the report is 50 + 100 × 30 / 120 =
            // 75. The 64-bit span keeps the product from overflowing.
            const int64_t span = int64_t{progressFinal} - progressBase;
            std::lock_guard lock(ctx->progressMutex);
            // Read under the lock, so that reports only grow.
            ctx->progress(progressBase + span * j->rowsDone.load() / rows, progressFinal);
        }
    };

    // The calling thread drains too, so one helper fewer is needed than there are threads or
    // chunks. Without a pool, threads is 1 and the null pointer is never used.
    const int64_t helpers = std::min<int64_t>(threads - 1, job->totalChunks - 1);
    for (int64_t h = 0; h < helpers; ++h) ctx->pool->submit([job] { job->drain(); });
    // The caller takes every chunk not yet claimed, so the job completes even if no helper ever
    // gets to run, as when the pool is busy.
    job->drain();
    {
        std::unique_lock lock(job->mutex);
        // Waits for chunks still running in helpers, which use dst, src and refcon; returning
        // earlier would let the caller release them too soon.
        job->finished.wait(lock, [&] { return job->chunksDone.load() == job->totalChunks; });
    }
    // Catches an interrupt raised after the last row polled it, so the call still reports the
    // cancellation.
    if (job->firstError.load() == kErrNone && interrupt && interrupt->load()) return kErrInterruptCancel;
    return job->firstError.load();
}

constexpr Iterate8Suite1 kIterate8{iterateRows<Pixel8>};
constexpr Iterate16Suite1 kIterate16{iterateRows<Pixel16>};
constexpr IterateFloatSuite1 kIterateFloat{iterateRows<PixelFloat>};
constexpr WorldSuite2 kWorldSuite{newWorld, disposeWorld, getPixelFormat};

// --- Basic suite ---

const void* findSuite(const char* name, int32_t version) {
    if (!name) return nullptr;
    struct Entry {
        const char* name;
        int32_t version;
        const void* suite;
    };
    const Entry table[] = {
        {kWorldSuiteName, kWorldSuiteVersion2, &kWorldSuite},
        {kSampling8SuiteName, kSuiteVersion1, samplingSuite(Depth::U8)},
        {kSampling16SuiteName, kSuiteVersion1, samplingSuite(Depth::U16)},
        {kSamplingFloatSuiteName, kSuiteVersion1, samplingSuite(Depth::F32)},
        {kIterate8SuiteName, kSuiteVersion1, &kIterate8},
        {kIterate16SuiteName, kSuiteVersion1, &kIterate16},
        {kIterateFloatSuiteName, kSuiteVersion1, &kIterateFloat},
    };
    // Name and version must both match; a known name with another version finds nothing.
    for (const Entry& e : table)
        if (version == e.version && std::strcmp(name, e.name) == 0) return e.suite;
    return nullptr;
}

HostError acquireSuite(const char* name, int32_t version, const void** suite) {
    if (!suite) return kErrBadCallbackParam;
    // The callback receives no effect handle, so the injector cannot come from a CallContext as it
    // does elsewhere.
    FaultInjector* faults = currentFaultInjector();
    if (faults && faults->fails(FaultSite::Suite)) {
        faults->suiteRefused(name);
        *suite = nullptr;
        return kErrBadCallbackParam;
    }
    *suite = findSuite(name, version);
    if (!*suite) return kErrBadCallbackParam;
    gSuitesHeld.fetch_add(1);
    if (faults) faults->suiteAcquired(name, version);
    return kErrNone;
}

HostError releaseSuite(const char* name, int32_t version) {
    if (!findSuite(name, version)) return kErrBadCallbackParam;
    gSuitesHeld.fetch_sub(1);
    if (FaultInjector* faults = currentFaultInjector()) faults->suiteReleased(name, version);
    return kErrNone;
}

constexpr BasicSuite kBasicSuite{acquireSuite, releaseSuite};
constexpr InteractCallbacks kInteract{checkoutParam, checkinParam, addParam};
constexpr UtilityCallbacks kUtility{copyWorld, fillWorld, hostPow, hostSqrt, hostSprintf};
constexpr PreRenderCallbacks kPreRender{checkoutLayer};
constexpr SmartRenderCallbacks kSmartRender{checkoutLayerPixels, checkinLayerPixels, checkoutOutput};

}  // namespace

const BasicSuite* basicSuite() { return &kBasicSuite; }
const InteractCallbacks* interactCallbacks() { return &kInteract; }
const UtilityCallbacks* utilityCallbacks() { return &kUtility; }
const PreRenderCallbacks* preRenderCallbacks() { return &kPreRender; }
const SmartRenderCallbacks* smartRenderCallbacks() { return &kSmartRender; }
int64_t suitesHeld() { return gSuitesHeld.load(); }

// --- Worker pool ---

WorkerPool::WorkerPool(int threads) {
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1.
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    size_ = threads;
    // Starts at 1 because the submitting thread counts as a member: size 8 means 7 workers. A pool
    // of size 1 has none, so nothing would run a task submitted to it.
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        // Set under the lock so that a worker about to sleep cannot miss the change and leave the
        // join waiting forever.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // Reached with an empty queue only when stopping, so tasks already queued still run
            // before the workers leave.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs outside the lock, so other workers can take tasks meanwhile. A task must not throw:
        // an exception leaving a thread's function ends the process.
        task();
    }
}

}  // namespace refhost
