// Modules that the renderer must refuse: one that exports both entry points
// but registers something other than an effect, and (with
// VANT_NO_ENTRY_POINTS) a shared library that exports neither.
#include "host/entry.h"

#ifndef VANT_NO_ENTRY_POINTS
extern "C" {

__attribute__((visibility("default"))) HostError MainEntry(int32_t, InData*, OutData*, ParamDef*[], EffectWorld*,
                                                           void*) {
    return kErrNone;
}

__attribute__((visibility("default"))) HostError PluginDataEntryFunction2(void* host, RegisterEffectFunc registerEffect,
                                                                          int32_t, const char*) {
    // Declares a kind of its own, not an effect.
    return registerEffect(host, "Other", "Other", "Other", "MainEntry", registrationCode('x', 'T', 'R', 'A'), 13, 28,
                          0, "https://example.invalid/other-module");
}

}  // extern "C"
#else
extern "C" __attribute__((visibility("default"))) int unrelatedFunction() { return 7; }
#endif
