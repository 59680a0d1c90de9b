// What the user asked for on the command line, as plain records, and the
// parsers for the small value syntaxes (points, regions, frame ranges,
// keyframes, ratios). Nothing here knows the module: ranges are checked
// later against what the module declares (see controls.h).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "refhost/refhost.h"

namespace vantorelle {

// Exit 2: the command line is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exit 1: a file, the module or a render failed.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exit 130: the user pressed Ctrl-C (or the process got SIGTERM).
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

struct Point2 {
    double x = 0, y = 0;
};

// Frames first..last, every step-th, all inclusive.
struct FrameRange {
    int first = 0, last = 0, step = 1;
    int count() const { return (last - first) / step + 1; }
    int frameAt(int i) const { return first + i * step; }
};

// One control value from the command line: a static value (--amount1 40)
// or a keyframe (--key amount1@12=40). The text is interpreted once the
// module's declarations are known.
struct ControlSetting {
    std::string control;       // option name: amount1, knot1, tile-edges, ...
    std::optional<int> frame;  // set for a keyframe
    std::string value;         // as typed
    std::string origin;        // how the user wrote it, for messages
};

enum class ProgressMode { Auto, Bar, Lines, None };

// Images above this many pixels are refused before anything is allocated;
// --max-image-pixels raises it. 2^28 = 16384 x 16384: 4 GiB per float copy.
constexpr int64_t kDefaultMaxImagePixels = int64_t{1} << 28;

struct RenderOptions {
    std::string input;   // empty: the built-in test card
    std::string output;
    std::vector<ControlSetting> settings;  // in command-line order
    bool highQuality = true;
    std::optional<refhost::Depth> depth;   // unset: the input's own depth
    int downsample = 1;
    RationalScale pixelAspect{1, 1};
    std::optional<Rect> region;            // full-resolution layer pixels
    std::optional<FrameRange> frames;
    int threads = 0;                       // 0: all cores
    bool legacyRender = false;
    std::string modulePath;                // empty: beside the executable
    ProgressMode progress = ProgressMode::Auto;
    int64_t maxImagePixels = kDefaultMaxImagePixels;
    bool stats = false;                    // per-frame read/render/write times and peak memory on stderr
};

struct InfoOptions {
    std::string modulePath;
};

struct ParsedCommand {
    enum Kind { Render, Info, Help, Version } kind = Help;
    std::string text;  // help or version text to print
    RenderOptions render;
    InfoOptions info;
};

// Parses argv; throws UsageError with a message naming the bad option.
ParsedCommand parseCommandLine(int argc, const char* const argv[]);

// --- value syntaxes (each throws UsageError naming `what`) ---

// A finite decimal number ("40", "-30.5", "1e2").
double parseNumber(std::string_view text, std::string_view what);
// A whole number within [min, max].
int64_t parseInteger(std::string_view text, std::string_view what, int64_t min, int64_t max);
// "X,Y".
Point2 parsePoint(std::string_view text, std::string_view what);
// "L,T,R,B", whole pixels, non-empty (L < R, T < B).
Rect parseRegion(std::string_view text, std::string_view what);
// "A", "A-B" or "A-BxS", non-negative, A <= B, S >= 1.
FrameRange parseFrameRange(std::string_view text, std::string_view what);
// "N/D" or "N", both positive whole numbers.
RationalScale parseRatio(std::string_view text, std::string_view what);
// "NAME@FRAME=VALUE".
ControlSetting parseKey(std::string_view text);
// on|off|1|0|true|false|yes|no.
bool parseSwitch(std::string_view text, std::string_view what);
// 8|16|float.
refhost::Depth parseDepth(std::string_view text, std::string_view what);

}  // namespace vantorelle
