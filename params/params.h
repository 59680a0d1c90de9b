// The effect's eight controls: their indices (equal to their identifiers)
// and the Params Setup command that declares them.
#pragma once

#include "host/host.h"

namespace vant {

enum ParamIndex : int32_t {
    kParamInput = 0,  // the input layer, added by the host
    kParamFinerControls = 1,
    kParamKnot1 = 2,
    kParamAmount1 = 3,
    kParamKnot2 = 4,
    kParamAmount2 = 5,
    kParamTileEdges = 6,
    kParamAntialiasing = 7,
    kParamFalloff = 8,
    kParamCount = 9,
};

// Antialiasing choices, counted from 1.
enum AntialiasingChoice : int32_t { kAntialiasLow = 1, kAntialiasMedium = 2, kAntialiasHigh = 3 };

HostError paramsSetup(InData* in, OutData* out, ParamDef** params);

}  // namespace vant
