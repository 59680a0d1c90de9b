// Parameter checkout: the records a module reads at render time.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "refhost/services/call_context.h"

namespace refhost {

// The parameter record of one index at a time, as parameter checkout fills it.
HostError fillParamRecord(const CallContext& ctx, int32_t index, double frame, ParamDef* out);

}  // namespace refhost
