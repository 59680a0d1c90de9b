// The effect's controls as the renderer names them (amount1, knot1,
// tile-edges, ...), matched to the parameters the module declares, with
// every value checked against the ranges the module itself declares.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "refhost/refhost.h"

namespace vantorelle {

// Option names in the order the effect shows its controls.
const std::vector<std::string>& controlNames();

// One value ready for the parameter store.
struct ResolvedSetting {
    int index = 0;              // parameter index in the module
    ParamKind kind = kParamLayer;
    std::optional<int> frame;   // keyframe, or a static value
    double value = 0;           // slider value, checkbox 0/1, popup choice from 1
    Point2 point;               // points, full-resolution layer pixels
    std::string origin;         // for messages
};

// Interprets every setting against the module's declarations. Throws
// UsageError for an unknown control, a malformed or out-of-range value, or a
// control given both a static value and keyframes.
std::vector<ResolvedSetting> resolveSettings(const std::vector<ControlSetting>& settings,
                                             const refhost::ModuleInfo& module);

void applySettings(const std::vector<ResolvedSetting>& settings, refhost::ParamStore& store);

}  // namespace vantorelle
