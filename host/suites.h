// Suites: tables of host functions acquired by name and version through the
// basic suite. Functions are listed in slot order (slot 1 first).
#pragma once

#include "host/records.h"

extern "C" {

struct BasicSuite {
    HostError (*acquire_suite)(const char* name, int32_t version, const void** suite);
    HostError (*release_suite)(const char* name, int32_t version);
};

// "PF World Suite", version 2.
struct WorldSuite2 {
    HostError (*new_world)(EffectHandle effect, int32_t width, int32_t height, uint8_t clear,
                           uint32_t pixel_format, EffectWorld* world);
    HostError (*dispose_world)(EffectHandle effect, EffectWorld* world);
    HostError (*get_pixel_format)(const EffectWorld* world, uint32_t* pixel_format);
};

// The block that tells a sampler where to read and how large an area to
// average. Fields the caller does not use are zero.
struct SampleParams {
    Fixed x_radius;
    Fixed y_radius;
    Fixed area;
    int32_t reserved0;
    const EffectWorld* src;
    int32_t flags;
    int32_t reserved[3];
};

// Sampling suites, version 1: nearest (1), sub-pixel (2), area (3).
typedef HostError (*SampleFunc8)(EffectHandle effect, Fixed x, Fixed y, const SampleParams* params,
                                 Pixel8* dst);
typedef HostError (*SampleFunc16)(EffectHandle effect, Fixed x, Fixed y, const SampleParams* params,
                                  Pixel16* dst);
typedef HostError (*SampleFuncFloat)(EffectHandle effect, Fixed x, Fixed y, const SampleParams* params,
                                     PixelFloat* dst);

struct Sampling8Suite1 {
    SampleFunc8 nn_sample;
    SampleFunc8 subpixel_sample;
    SampleFunc8 area_sample;
};
struct Sampling16Suite1 {
    SampleFunc16 nn_sample;
    SampleFunc16 subpixel_sample;
    SampleFunc16 area_sample;
};
struct SamplingFloatSuite1 {
    SampleFuncFloat nn_sample;
    SampleFuncFloat subpixel_sample;
    SampleFuncFloat area_sample;
};

// Per-pixel functions called by the iterate suites.
typedef HostError (*PixelFunc8)(void* refcon, int32_t x, int32_t y, Pixel8* in, Pixel8* out);
typedef HostError (*PixelFunc16)(void* refcon, int32_t x, int32_t y, Pixel16* in, Pixel16* out);
typedef HostError (*PixelFuncFloat)(void* refcon, int32_t x, int32_t y, PixelFloat* in,
                                    PixelFloat* out);

// Iterate suites, version 1: iterate (1). The area is clipped to the
// destination; progress runs from progress_base to progress_final.
struct Iterate8Suite1 {
    HostError (*iterate)(InData* in_data, int32_t progress_base, int32_t progress_final,
                         EffectWorld* src, const Rect* area, void* refcon, PixelFunc8 pixel_func,
                         EffectWorld* dst);
};
struct Iterate16Suite1 {
    HostError (*iterate)(InData* in_data, int32_t progress_base, int32_t progress_final,
                         EffectWorld* src, const Rect* area, void* refcon, PixelFunc16 pixel_func,
                         EffectWorld* dst);
};
struct IterateFloatSuite1 {
    HostError (*iterate)(InData* in_data, int32_t progress_base, int32_t progress_final,
                         EffectWorld* src, const Rect* area, void* refcon, PixelFuncFloat pixel_func,
                         EffectWorld* dst);
};

}  // extern "C"

// Suite names, exactly as the host registers them.
constexpr const char* kWorldSuiteName = "PF World Suite";
constexpr int32_t kWorldSuiteVersion2 = 2;
constexpr const char* kSampling8SuiteName = "PF Sampling8 Suite";
constexpr const char* kSampling16SuiteName = "PF Sampling16 Suite";
constexpr const char* kSamplingFloatSuiteName = "PF SamplingFloat Suite";
constexpr const char* kIterate8SuiteName = "PF Iterate8 Suite";
constexpr const char* kIterate16SuiteName = "PF iterate16 Suite";
constexpr const char* kIterateFloatSuiteName = "PF iterateFloat Suite";
constexpr int32_t kSuiteVersion1 = 1;
