// The two functions a module exports, the command numbers of the main entry
// and the flag bits of Global Setup.
#pragma once

#include "host/suites.h"

extern "C" {

// MainEntry(command, in_data, out_data, params, output, extra).
// params[0] is the input layer; extra is a PreRenderExtra on command 23 and
// a SmartRenderExtra on command 24.
typedef HostError (*MainEntryFunc)(int32_t command, InData* in_data, OutData* out_data,
                                   ParamDef* params[], EffectWorld* output, void* extra);

// The host's registration callback, called once by PluginDataEntryFunction2.
typedef HostError (*RegisterEffectFunc)(void* host_handle, const char* name, const char* match_name,
                                        const char* category, const char* entry_point_name,
                                        uint32_t kind, int32_t api_version, int32_t api_subversion,
                                        int32_t reserved, const char* support_url);

// PluginDataEntryFunction2(host_handle, register_effect, host_api_version, host_name).
typedef HostError (*PluginDataEntryFunc)(void* host_handle, RegisterEffectFunc register_effect,
                                         int32_t host_api_version, const char* host_name);

}  // extern "C"

constexpr const char* kMainEntryExportName = "MainEntry";
constexpr const char* kPluginDataExportName = "PluginDataEntryFunction2";

enum Command : int32_t {
    kCmdAbout = 0,
    kCmdGlobalSetup = 1,
    kCmdUnused2 = 2,
    kCmdGlobalSetdown = 3,
    kCmdParamsSetup = 4,
    kCmdSequenceSetup = 5,
    kCmdSequenceResetup = 6,
    kCmdSequenceFlatten = 7,
    kCmdSequenceSetdown = 8,
    kCmdDoDialog = 9,
    kCmdFrameSetup = 10,
    kCmdRender = 11,
    kCmdFrameSetdown = 12,
    kCmdSmartPreRender = 23,
    kCmdSmartRender = 24,
};

// Global Setup, first flag word.
constexpr int32_t kOutFlagUseOutputExtent = 1 << 6;   // renders only the output's extent
constexpr int32_t kOutFlagDeepColorAware = 1 << 25;   // handles 16-bit pixels
// Global Setup, second flag word.
constexpr int32_t kOutFlag2SupportsSmartRender = 1 << 10;
constexpr int32_t kOutFlag2FloatColorAware = 1 << 12;
constexpr int32_t kOutFlag2SupportsThreadedRendering = 1 << 27;

// Packed version word: major in bits 19-21, minor 15-18, bug-fix 11-14,
// stage 9-10, build 0-8.
constexpr uint32_t packVersion(uint32_t major, uint32_t minor, uint32_t bug, uint32_t stage,
                               uint32_t build) {
    return (major << 19) | (minor << 15) | (bug << 11) | (stage << 9) | build;
}
constexpr uint32_t kStageRelease = 3;

// Ids of the checkouts and resources hosts rely on.
constexpr int32_t kPiplResourceId = 16000;
