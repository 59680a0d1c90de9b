// The sampling suites: nearest, sub-pixel and area samples of a world.
#pragma once

#include "refhost/refhost.h"

namespace refhost {

// The suite of one depth (Sampling8Suite1, Sampling16Suite1 or SamplingFloatSuite1).
const void* samplingSuite(Depth depth);

}  // namespace refhost
