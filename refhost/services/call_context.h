// What an effect handle handed to the module points to: the per-call state
// behind every service. Host::render and Module::load build one context per
// command sequence; tests build their own to drive the services directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/host.h"
#include "refhost/fault_injection.h"
#include "refhost/refhost.h"
#include "refhost/sampling/summed_area.h"
#include "refhost/services/worker_pool.h"

namespace refhost {

struct Checkout {
    Rect requested{};
    EffectWorld world{};  // a view of the input layer over the requested rectangle
    bool checkedIn = false;
};

struct CallContext {
    static constexpr uint32_t kMagic = 0x56524854;  // marks a live context
    uint32_t magic = kMagic;

    // Iterate: the pool (null: rows run on the calling thread), chunking,
    // interrupt and progress. Progress is called from worker threads, one
    // call at a time.
    WorkerPool* pool = nullptr;
    int rowsPerChunk = 0;  // 0: chosen from the area and the pool size
    std::optional<uint64_t> shuffledPixels;  // tests: pixels in an order shuffled by this seed
    const std::atomic<bool>* interrupt = nullptr;
    std::function<void(int64_t rowsDone, int64_t rowsTotal)> progress;
    std::mutex progressMutex;

    // Params Setup: add_param appends here.
    std::vector<ParamDef>* addedParams = nullptr;

    // Parameter checkout at render time.
    const ParamStore* params = nullptr;
    double pointScaleX = 1.0, pointScaleY = 1.0;  // full-res layer pixels to render pixels
    const EffectWorld* layerWorld = nullptr;      // parameter 0, at render resolution

    // The frame's time, as InData carries it, and its layer checkouts.
    int32_t frameTime = 0;
    uint32_t frameTimeScale = 1;
    RationalScale pixelAspect{1, 1};
    std::map<int32_t, Checkout> checkouts;
    std::vector<int32_t> checkoutOrder;  // ids in the order they were made
    EffectWorld* outputWorld = nullptr;  // for checkout_output
    std::mutex checkoutMutex;

    // Area sampling and worlds made through the World Suite.
    SummedAreaCache summedAreas;
    std::mutex worldsMutex;
    std::map<void*, std::unique_ptr<Image>> madeWorlds;

    // Tests: the frame's fault plan (null: nothing fails).
    FaultInjector* faults = nullptr;

    EffectHandle handle() { return this; }
};

// The context behind a handle, or null when the handle is not one of ours.
inline CallContext* contextOf(EffectHandle handle) {
    auto* ctx = static_cast<CallContext*>(handle);
    return ctx && ctx->magic == CallContext::kMagic ? ctx : nullptr;
}

// The fault check of a service called through a context (none: nothing fails).
inline std::optional<HostError> injectedFault(const CallContext* ctx, FaultSite site) {
    return injectedFault(ctx ? ctx->faults : nullptr, site);
}

}  // namespace refhost
