// RenderContext: what one render command works with. MainEntry builds it in
// its own stack frame and destroys it before it returns; it owns only its
// suite cache, every pointer is borrowed from the host for the call.
#pragma once

#include "entry/suite_handler.h"
#include "host/host.h"

namespace vant {

struct RenderContext {
    RenderContext(InData* in, OutData* out, ParamDef** paramArray, EffectWorld* output)
        : inData(withBasicSuite(in)), outData(out), params(paramArray), outputWorld(output),
          suites(in->basic_suite) {}

    InData* inData;
    OutData* outData;
    ParamDef** params;             // index 0 is the input layer
    EffectWorld* outputWorld;      // the Render command's output; set by smartRender otherwise
    EffectWorld* inputWorld = nullptr;
    SmartRenderExtra* smartExtra = nullptr;  // set only on the Smart Render command
    SuiteHandler suites;
    uint32_t pixelFormat = kPixelFormatInvalid;  // nobody has asked yet

private:
    // A missing basic suite fails the command before any field is set.
    static InData* withBasicSuite(InData* in) {
        if (in->basic_suite == nullptr) throw HostError{kErrBadCallbackParam};
        return in;
    }
};

}  // namespace vant
