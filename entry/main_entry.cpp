// MainEntry: the command table, the two commands the entry answers itself
// (About and Global Setup), the frame around the render commands, and the
// translation of every escaping exception into a host error code.
#include <cstring>
#include <new>

#include "entry/effect_identity.h"
#include "entry/exports.h"
#include "entry/render_context.h"
#include "params/params.h"
#include "render/pre_render.h"
#include "render/render_entry.h"

namespace vant {

HostError describeEffect(InData* in, OutData* out) {
    constexpr size_t kMessageSize = sizeof(out->return_msg);
    static_assert(kMessageSize == 256);
    // The host's text is appended; a copy with a sure terminator keeps the
    // print from reading past the field.
    char hostText[kMessageSize];
    std::memcpy(hostText, out->return_msg, kMessageSize);
    hostText[kMessageSize - 1] = '\0';
    char scratch[kMessageSize] = {};
    in->utils->sprintf(scratch, kMessageSize, "%s\r%s, v%d.%d  (%s)\r%s%s", kFamilyBanner, kEffectName,
                       kMajorVersion, kMinorVersion, kPlatformTag, kCopyrightAndDescription, hostText);
    scratch[kMessageSize - 1] = '\0';  // at most 255 characters, whatever the print did
    in->utils->sprintf(out->return_msg, kMessageSize, "%s", scratch);
    return kErrNone;
}

HostError globalSetup(OutData* out) {
    out->my_version = kVersionWord;
    out->out_flags |= kOutFlags;
    out->out_flags2 |= kOutFlags2;
    return kErrNone;
}

namespace {

// Records a render command cannot work without are refused, not followed.
HostError renderCommand(InData* in, OutData* out, ParamDef** params, EffectWorld* output) {
    RenderContext context(in, out, params, output);
    if (params == nullptr || params[0] == nullptr || output == nullptr) return kErrBadCallbackParam;
    context.inputWorld = &params[0]->u.layer;  // a layer parameter's value is its world
    return dispatchRender(context);
}

HostError smartPreRenderCommand(InData* in, OutData* out, ParamDef** params, void* extra) {
    RenderContext context(in, out, params, nullptr);
    const auto* pre = static_cast<PreRenderExtra*>(extra);
    if (pre == nullptr || pre->input == nullptr || pre->output == nullptr || pre->cb == nullptr) {
        return kErrBadCallbackParam;
    }
    return smartPreRender(context, static_cast<PreRenderExtra*>(extra));
}

HostError smartRenderCommand(InData* in, OutData* out, ParamDef** params, void* extra) {
    RenderContext context(in, out, params, nullptr);
    const auto* smart = static_cast<SmartRenderExtra*>(extra);
    if (smart == nullptr || smart->input == nullptr || smart->cb == nullptr) return kErrBadCallbackParam;
    return smartRender(context, static_cast<SmartRenderExtra*>(extra));
}

HostError runCommand(int32_t command, InData* in, OutData* out, ParamDef** params, EffectWorld* output,
                     void* extra) {
    switch (command) {
        case kCmdAbout: return describeEffect(in, out);
        case kCmdGlobalSetup: return globalSetup(out);
        case kCmdParamsSetup: return paramsSetup(in, out, params);
        case kCmdRender: return renderCommand(in, out, params, output);
        case kCmdSmartPreRender: return smartPreRenderCommand(in, out, params, extra);
        case kCmdSmartRender: return smartRenderCommand(in, out, params, extra);
        default: return kErrNone;  // no global, sequence or frame data, no dialog
    }
}

}  // namespace
}  // namespace vant

extern "C" HostError MainEntry(int32_t command, InData* in_data, OutData* out_data, ParamDef* params[],
                               EffectWorld* output, void* extra) {
    // Nothing but an error code may cross back into the host.
    try {
        return vant::runCommand(command, in_data, out_data, params, output, extra);
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    } catch (HostError code) {
        return code;
    } catch (...) {
        return kErrBadCallbackParam;
    }
}
