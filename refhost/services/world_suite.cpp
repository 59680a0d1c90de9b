// The World Suite: worlds the module makes and disposes of, and their formats.
#include <memory>
#include <new>

#include "refhost/services/call_context.h"
#include "refhost/services/tables.h"

namespace refhost {

namespace {

// Makes an Image that the context owns and describes it to the module; host_private carries the
// address by which disposeWorld finds it again. A zero width or height is accepted, a negative one
// refused.
HostError newWorld(EffectHandle effect, int32_t width, int32_t height, uint8_t, uint32_t pixelFormat,
                   EffectWorld* world) {
    CallContext* ctx = contextOf(effect);
    const auto depth = depthOfFormat(pixelFormat);
    if (!ctx || !world || !depth || width < 0 || height < 0) return kErrBadCallbackParam;
    std::unique_ptr<Image> image;
    try {
        image = std::make_unique<Image>(*depth, width, height);
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    } catch (const HostFailure& e) {
        return e.code();
    }
    *world = image->world();
    world->host_private = image.get();  // always cleared: new worlds are zero-filled
    std::lock_guard lock(ctx->worldsMutex);
    // std::move is only a cast: ownership leaves image inside the assignment, after the key has
    // been read.
    ctx->madeWorlds[image.get()] = std::move(image);
    return kErrNone;
}

HostError disposeWorld(EffectHandle effect, EffectWorld* world) {
    CallContext* ctx = contextOf(effect);
    if (!ctx || !world) return kErrBadCallbackParam;
    std::lock_guard lock(ctx->worldsMutex);
    auto it = ctx->madeWorlds.find(world->host_private);
    // A world this context did not make is refused, and so is a second disposal, because the first
    // one cleared the struct.
    if (!world->host_private || it == ctx->madeWorlds.end()) return kErrBadCallbackParam;
    // Done before the erase frees the pixels, since a later world could be given the same data
    // address.
    ctx->summedAreas.forget(world->data);
    ctx->madeWorlds.erase(it);
    *world = EffectWorld{};
    return kErrNone;
}

HostError getPixelFormat(const EffectWorld* world, uint32_t* pixelFormat) {
    if (!world || !pixelFormat) return kErrBadCallbackParam;
    if (!depthOfFormat(world->host_pixel_format)) {
        *pixelFormat = kPixelFormatInvalid;
        return kErrBadCallbackParam;
    }
    *pixelFormat = world->host_pixel_format;
    return kErrNone;
}

constexpr WorldSuite2 kWorldSuite{newWorld, disposeWorld, getPixelFormat};

}  // namespace

const WorldSuite2* worldSuite() { return &kWorldSuite; }

}  // namespace refhost
