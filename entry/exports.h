// The module's two exported functions. On Linux everything else is hidden;
// on Windows the export list in Win/QVVantorelle.def names exactly these two.
#pragma once

#include <type_traits>

#include "host/host.h"

#if defined(_WIN32)
#define VANT_EXPORT
#else
#define VANT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
VANT_EXPORT HostError MainEntry(int32_t command, InData* in_data, OutData* out_data,
                                ParamDef* params[], EffectWorld* output, void* extra);
VANT_EXPORT HostError PluginDataEntryFunction2(void* host_handle, RegisterEffectFunc register_effect,
                                               int32_t host_api_version, const char* host_name);
}

// The exported functions have exactly the host's entry types.
static_assert(std::is_same_v<decltype(&MainEntry), MainEntryFunc>);
static_assert(std::is_same_v<decltype(&PluginDataEntryFunction2), PluginDataEntryFunc>);
