// The small value syntaxes of the command line and of the preview's
// requests: numbers, points, regions, keyframes, ratios,
// switches, depths, qualities and progress styles. Keywords are matched in
// any case and surrounding spaces are ignored. Each parser throws
// UsageError naming `what` (the option, or the request's name=value).
// Nothing here knows the module: control values are checked against what
// the module declares later (see controls.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "renderer/base/errors.h"
#include "renderer/base/progress_mode.h"
#include "renderer/frames/frame_list.h"  // frame ranges and lists
#include "refhost/motion_blur.h"
#include "refhost/refhost.h"

namespace vantorelle {

struct Point2 {
    double x = 0, y = 0;
};

// One control value as typed: a static value (--amount1 40) or a keyframe
// (--key amount1@12=40). The text is interpreted once the module's
// declarations are known.
struct ControlSetting {
    std::string control;       // option name: amount1, knot1, tile-edges, ...
    std::optional<int> frame;  // set for a keyframe
    std::string value;         // as typed
    std::string origin;        // how the user wrote it, for messages
};

// A finite decimal number ("40", "-30.5", "1e2").
double parseNumber(std::string_view text, std::string_view what);
// A whole number within [min, max].
int64_t parseInteger(std::string_view text, std::string_view what, int64_t min, int64_t max);
// "X,Y".
Point2 parsePoint(std::string_view text, std::string_view what);
// "L,T,R,B", whole pixels, non-empty (L < R, T < B).
Rect parseRegion(std::string_view text, std::string_view what);
// A rectangle as parseRegion reads it.
std::string regionText(const Rect& r);
// "N/D" or "N", both positive whole numbers.
RationalScale parseRatio(std::string_view text, std::string_view what);
// "NAME@FRAME=VALUE", as given to --key.
ControlSetting parseKey(std::string_view text);
// on|off|1|0|true|false|yes|no.
bool parseSwitch(std::string_view text, std::string_view what);
// 8|16|float (or 32).
refhost::Depth parseDepth(std::string_view text, std::string_view what);
// draft (or low) | high: true for high, the area sampler.
bool parseHighQuality(std::string_view text, std::string_view what);
// bar|lines|none.
ProgressMode parseProgressMode(std::string_view text, std::string_view what);

// The warp maps and motion blur.
// bottom|top: true for top.
bool parseStMapOrigin(std::string_view text, std::string_view what);
using refhost::ShutterOffset;
// start|centred|centered|centre|center|end.
ShutterOffset parseShutterOffset(std::string_view text, std::string_view what);
// Degrees 0 to 720, to 1/100 degree: in hundredths.
int parseShutterAngle(std::string_view text, std::string_view what);

}  // namespace vantorelle
