// PluginDataEntryFunction2: tells the host, through its registration
// callback, what the "PIPL" resource tells it from the file.
#include "entry/effect_identity.h"
#include "entry/exports.h"

extern "C" HostError PluginDataEntryFunction2(void* host_handle, RegisterEffectFunc register_effect,
                                              int32_t /*host_api_version*/, const char* /*host_name*/) {
    if (register_effect == nullptr) return kErrBadCallbackParam;
    return register_effect(host_handle, vant::kEffectName, vant::kMatchName, vant::kCategory,
                           vant::kEntryPointName, kKindEffect, vant::kApiVersion, vant::kApiSubversion,
                           vant::kRegistrationReserved, vant::kSupportUrl);
}
