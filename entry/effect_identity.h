// What the effect says about itself: names, version, capability flags and the
// support address. The About text, Global Setup, the registration call and the
// "PIPL" resource (Win/QVVantorelle.rc) all state these same values.
#pragma once

#include "host/host.h"

namespace vant {

constexpr const char* kEffectName = "QV Vantorelle";
constexpr const char* kMatchName = "QV Vantorelle";
constexpr const char* kCategory = "Distort";
constexpr const char* kEntryPointName = "MainEntry";
constexpr const char* kSupportUrl = "https://norvale.example/vantorelle/";
constexpr const char* kFamilyBanner = "Norvale 1.8.9";
constexpr const char* kCopyrightAndDescription =
    "Copyright 2026 Norvale. All rights reserved.\r\rDistorts layer with dual point forces.";

#ifndef VANT_PLATFORM_TAG
#define VANT_PLATFORM_TAG "Linux x64"
#endif
constexpr const char* kPlatformTag = VANT_PLATFORM_TAG;

constexpr int32_t kMajorVersion = 1;
constexpr int32_t kMinorVersion = 10;
constexpr uint32_t kVersionWord = packVersion(1, 10, 0, kStageRelease, 0);
static_assert(kVersionWord == 0xd0600);

constexpr int32_t kOutFlags = kOutFlagUseOutputExtent | kOutFlagDeepColorAware;
constexpr int32_t kOutFlags2 =
    kOutFlag2SupportsSmartRender | kOutFlag2FloatColorAware | kOutFlag2SupportsThreadedRendering;
static_assert(kOutFlags == 0x2000040);
static_assert(kOutFlags2 == 0x8001400);

// Interface version the effect was written against, and the reserved value of
// the registration call.
constexpr int32_t kApiVersion = 13;
constexpr int32_t kApiSubversion = 28;
constexpr int32_t kRegistrationReserved = 8;

}  // namespace vant
