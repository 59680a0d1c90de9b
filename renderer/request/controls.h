// The effect's controls (see control_table.h) matched to the parameters the
// module declares, with every value checked against the ranges the module
// itself declares.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/request/control_table.h"
#include "renderer/request/values.h"
#include "refhost/refhost.h"

namespace vantorelle {

// The largest distance of a position from the origin, in pixels, either
// way: 16.16 fixed point holds positions strictly inside +-32768.
inline constexpr double kPointLimit = 32767.0;

// The name a parameter is shown with: its name, or a checkbox's label.
std::string shownName(const refhost::ParamInfo& p);

// The parameter the module declares for a control. Throws Failure when it
// declares none; `origin` says what asked for it.
const refhost::ParamInfo& declaredParam(const refhost::ModuleInfo& module, const ControlSpec& control,
                                        std::string_view origin);

// One value ready for the parameter store.
struct ResolvedSetting {
    int index = 0;  // parameter index in the module
    ParamKind kind = kParamLayer;
    std::optional<int> frame;  // keyframe, or a static value
    double value = 0;          // slider value, checkbox 0/1, popup choice from 1
    Point2 point;              // points, full-resolution pixels: of the frame as typed, of the layer once planned
    std::string origin;        // for messages
};

// Interprets every setting against the module's declarations. Throws
// UsageError for an unknown control, a malformed or out-of-range value, or a
// control given both a static value and keyframes.
std::vector<ResolvedSetting> resolveSettings(const std::vector<ControlSetting>& settings,
                                             const refhost::ModuleInfo& module);

// The settings with their positions moved from the frame's coordinates (an
// EXR's display window, as typed) into the layer's pixels, which start at
// (originX, originY) in the frame: the parameter store holds layer pixels.
// Throws UsageError for a position the host cannot address once moved.
std::vector<ResolvedSetting> inLayerPixels(std::vector<ResolvedSetting> settings, int originX, int originY);

// Settings in layer pixels (inLayerPixels) into the store.
void applySettings(const std::vector<ResolvedSetting>& settings, refhost::ParamStore& store);

}  // namespace vantorelle
