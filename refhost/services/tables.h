// The host's callback and suite tables, valid for the life of the program.
// Each service family defines its own; the basic suite finds the suites.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "refhost/refhost.h"
#include "refhost/sampling/samplers.h"

namespace refhost {

const BasicSuite* basicSuite();                      // registry.cpp
const InteractCallbacks* interactCallbacks();        // param_checkout.cpp
const UtilityCallbacks* utilityCallbacks();          // copy_fill.cpp
const PreRenderCallbacks* preRenderCallbacks();      // layer_checkout.cpp
const SmartRenderCallbacks* smartRenderCallbacks();  // layer_checkout.cpp
const WorldSuite2* worldSuite();                     // world_suite.cpp
const void* iterateSuite(Depth depth);               // iterate.cpp: the depth's Iterate...Suite1
// samplingSuite(Depth): sampling/samplers.h

// Balance of suite acquisitions over releases, over the whole program.
int64_t suitesHeld();

}  // namespace refhost
