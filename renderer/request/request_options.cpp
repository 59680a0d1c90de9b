/*
 * Holds the settings of a render as one table that several front ends share, and turns a setting's
 * text into a field of RenderOptions. A front end looks a row up with findRequestOption, which
 * also checks that the row is open to it, and passes the row and the text to applyRequestOption.
 * Some rows can also write their field back as text. The preview's own start-up settings are a
 * second, smaller table that fills a PreviewRequest. Both tables are built on first use and stay
 * unchanged afterwards.
 */
#include "renderer/request/request_options.h"

#include <fmt/format.h>

#include <cctype>

#include "renderer/formats/help.h"
#include "renderer/formats/movie_codecs.h"
#include "renderer/formats/still_formats.h"

namespace vantorelle {
namespace {

using R = RenderOptions;
using Text = std::string_view;

// A row that copies its text into a string field.
template <std::string R::*field> void assign(R& r, Text t, Text) { r.*field = std::string(t); }
// For rows that may be given repeatedly: each call adds one entry and keeps the order, where
// assign() would replace the text from the call before.
template <std::vector<std::string> R::*field> void append(R& r, Text t, Text) { (r.*field).emplace_back(t); }

// One bit per front end, joined with |, so that findRequestOption can test a row against the
// asking one with a single &.
constexpr unsigned kAll = kCommandLine | kPreviewQuery | kPythonKeyword;
// For rows the preview's page must not set through its query, such as threads or region.
constexpr unsigned kCommandLineAndPython = kCommandLine | kPythonKeyword;

}  // namespace

// The table. Which front end takes a row is its last column but one or two;
// the preview's page sends quality, depth, downsample and the motion blur.
const std::vector<RequestOption>& requestOptions() {  // table
    using G = OptionGroup;
    // Names stand without dashes, since a front end other than the command line uses them too; the
    // `what` for messages comes from the caller. A row has either a parse function or, with a null
    // in that place, a pointer to the bool it switches. The closing lambda some rows carry goes
    // the other way, from a RenderOptions back to text, and gives an empty string for a depth or
    // motion blur that is not set.
    static const std::vector<RequestOption> options = {
        {G::Quality, "quality", "draft|high", "draft (point sampling) or high (area sampling; default)",
         [](R& r, Text t, Text what) { r.highQuality = parseHighQuality(t, what); }, nullptr, kAll, false, false,
         nullptr, [](const R& r) { return std::string(r.highQuality ? "high" : "draft"); }},
        {G::Quality, "depth", "8|16|float", "Render depth (default: the input's depth)",
         [](R& r, Text t, Text what) { r.depth = parseDepth(t, what); }, nullptr, kAll, false, false, nullptr,
         [](const R& r) { return r.depth ? std::string(refhost::depthName(*r.depth)) : std::string(); }},
        {G::Quality, "downsample", "N", "Render at 1/N resolution",
         [](R& r, Text t, Text what) { r.downsample = static_cast<int>(parseInteger(t, what, 1, 256)); }, nullptr,
         kAll},
        {G::Quality, "pixel-aspect", "N/D", "Pixel aspect ratio of the layer (default 1/1)",
         [](R& r, Text t, Text what) {
             // Both fields belong together: without the second, an explicit 1/1 would look like
             // the untouched default, and a movie's sample aspect would be taken instead.
             r.pixelAspect = parseRatio(t, what);
             r.pixelAspectGiven = true;
         },
         nullptr, kCommandLineAndPython},
        {G::Quality, "region", "L,T,R,B", "Render only this rectangle (frame pixels as knots, right/bottom exclusive)",
         [](R& r, Text t, Text what) { r.region = parseRegion(t, what); }, nullptr, kCommandLineAndPython},
        {G::Frames, "frames", "LIST",
         fmt::format("Frames: A, A-B, A-BxSTEP or A-B:STEP, backwards (10-1) or negative (-5--1), comma lists "
                     "(1-3,5); numbered {} to {}",
                     kMinFrameNumber, kMaxFrameNumber),
         [](R& r, Text t, Text what) { r.frames = parseFrameList(t, what); }},
        {G::Running, "threads", "N", "Render threads (default: all cores)",
         [](R& r, Text t, Text what) { r.threads = static_cast<int>(parseInteger(t, what, 0, 1024)); }, nullptr,
         kCommandLineAndPython},
        {G::InputOutput, "literal-names", nullptr,
         "Take INPUT and -o as plain file names: # @ %d in them are no frame-number fields", nullptr, &R::literalNames},
        {G::InputOutput, "overwrite-input", nullptr,
         "Let an output (image, movie or map) be one of the inputs, which it then replaces (refused otherwise)",
         nullptr, &R::overwriteInput},
        {G::InputOutput, "no-clobber", nullptr, "Refuse, before rendering, when any output file exists", nullptr,
         &R::noClobber, kCommandLine, false, false, "n"},
        {G::InputOutput, "dry-run", nullptr,
         "Print the frames and the files they would be written to, and stop: nothing is rendered", nullptr, &R::dryRun},
        {G::Running, "quiet", nullptr, "Print errors only: no warnings, notes or progress", nullptr, &R::quiet,
         kCommandLine, false, false, "q"},
        {G::Running, "verbose", nullptr, "Print what is read and what is written", nullptr, &R::verbose, kCommandLine,
         false, false, "v"},
        {G::Running, "frames-in-flight", "N|auto",
         fmt::format("Frames of a sequence in flight: one renders, the next is read, the rest are written "
                     "(default {}; 1 for the least memory; auto: one per core, as memory allows)",
                     kDefaultFramesInFlight),
         [](R& r, Text t, Text what) {
             // Only the exact word auto stores the marker; any other text goes to parseInteger
             // with the limits 1 and kMaxFramesInFlight.
             r.framesInFlight =
                 t == "auto" ? kFramesInFlightAuto : static_cast<int>(parseInteger(t, what, 1, kMaxFramesInFlight));
         }},
        {G::Running, "legacy-render", nullptr, "Use the plain Render command instead of the smart pair", nullptr,
         &R::legacyRender},
        {G::Running, "stats", nullptr,
         "Print, per frame and in total, the time spent reading, rendering and writing, and the peak memory", nullptr,
         &R::stats},
        {G::InputOutput, "module", "PATH", "Effect module to load (default: the one installed with this program)",
         assign<&R::modulePath>},
        {G::Running, "progress", "bar|lines|none",
         "Progress on standard error: a bar with the time taken and left and the frames per second, one "
         "time-stamped line per frame (for farm logs), or none; then a summary (default: bar on a terminal, else none)",
         [](R& r, Text t, Text what) { r.progress = parseProgressMode(t, what); }, nullptr, kCommandLine, true},
        {G::InputOutput, "max-image-pixels", "N",
         fmt::format("Refuse larger inputs (default {} = {} x {})", kDefaultMaxImagePixels, kDefaultMaxImageSide,
                     kDefaultMaxImageSide),
         [](R& r, Text t, Text what) { r.maxImagePixels = parseInteger(t, what, 1, int64_t{1} << 40); }},

        // Sequences as a pipeline hands them over.
        {G::Frames, "missing", "error|skip|hold|black",
         "A sequence's frame not on disk: error (default; nothing is written), skip it, hold the nearest earlier "
         "frame, or render transparent black",
         [](R& r, Text t, Text what) { r.missing = parseMissingFrames(t, what); }},

        // The output file's storage; the format's row says what it takes.
        {G::Files, "data-type", "uint8|uint16|half|float",
         "The output's data type, where its format holds it (default: by the render depth and the format)",
         [](R& r, Text t, Text what) { r.encoding.dataType = parseDataType(t, what); }},
        {G::Files, "compression", "NAME[:LEVEL]", compressionHelp(),
         [](R& r, Text t, Text) { r.encoding.compression = std::string(t); }},
        {G::Files, "tile", "W,H", tileHelp(),
         [](R& r, Text t, Text what) { r.encoding.tile = parseTileSize(t, what); }},

        // The warp as maps (renderer/job/warp_maps.h).
        {G::Maps, "st-map", "FILE",
         "Also (or, without -o, only) write the warp as an ST map: float EXR or TIFF, S in red, T in green, "
         "coverage in blue; a pattern for several frames",
         assign<&R::stMap>},
        {G::Maps, "uv-offset", "FILE",
         "Also (or, without -o, only) write the warp as offsets: source minus pixel in pixels (x right, y down)",
         assign<&R::uvOffset>},
        {G::Maps, "st-map-origin", "bottom|top", "Where T = 0 lies in the ST map (default bottom)",
         [](R& r, Text t, Text what) { r.stMapOriginTop = parseStMapOrigin(t, what); }},
        // Motion blur (refhost/motion_blur.h).
        {G::MotionBlur, "motion-blur", "N",
         fmt::format("Motion blur: each frame the mean of N renders over the shutter (1 to {})", kMaxMotionSamples),
         [](R& r, Text t, Text what) { r.motionBlur = static_cast<int>(parseInteger(t, what, 1, kMaxMotionSamples)); },
         nullptr, kCommandLine | kPreviewQuery, false, false, nullptr,
         [](const R& r) { return r.motionBlur ? std::to_string(r.motionBlur) : std::string(); }},
        {G::MotionBlur, "shutter", "ANGLE", "Shutter angle in degrees, 0 to 720 (default 180: half a frame)",
         [](R& r, Text t, Text what) { r.shutterHundredths = parseShutterAngle(t, what); }, nullptr,
         kCommandLine | kPreviewQuery, false, false, nullptr,
         [](const R& r) {
             // Gives text only when motion blur is on and an angle was set, as the angle means
             // nothing without the blur. The field counts hundredths of a degree: 18050 comes out
             // as 180.5. Dividing by 100.0 keeps the fraction, which an integer division would
             // drop.
             return r.motionBlur && r.shutterHundredths ? fmt::format("{}", *r.shutterHundredths / 100.0)
                                                        : std::string();
         }},
        {G::MotionBlur, "shutter-offset", "start|centred|end",
         "Where the shutter opens: at the frame, around it (default), or so that it closes at the frame",
         [](R& r, Text t, Text what) { r.shutterOffset = parseShutterOffset(t, what); }},

        // Movies.
        {G::Movies, "codec", "NAME", codecHelp(), [](R& r, Text t, Text) { r.codec = std::string(t); }},
        {G::Movies, "crf", "N", crfHelp(),
         [](R& r, Text t, Text what) {
             // Until this runs the field holds -1, which stands for the codec's default. The
             // limits do not depend on the codec, whose name is stored unchecked by the row above.
             r.crf = static_cast<int>(parseInteger(t, what, kMinRateFactor, kMaxRateFactor));
         }},
        {G::Movies, "fps", "N/D", "Frame rate of a movie made from stills or a sequence (default 24)",
         [](R& r, Text t, Text what) { r.fps = parseRatio(t, what); }},
        {G::Movies, "no-audio", nullptr, "Leave a movie input's audio out of a movie output", nullptr, &R::noAudio},

        // What a pipeline hands over, kept in the output: metadata, channels
        // and colour spaces. Their values are checked against the output
        // format when the render is planned (renderer/images/metadata.h).
        {G::Files, "attrib", "NAME=VALUE", "Set an attribute of the output, e.g. FramesPerSecond=24 (repeatable)",
         append<&R::attribs>, nullptr, kCommandLine, false, true},
        {G::Files, "erase-attrib", "REGEX",
         "Leave out the attributes whose whole name matches REGEX (any case; repeatable), e.g. 'Exif:.*'",
         append<&R::eraseAttribs>, nullptr, kCommandLine, false, true},
        {G::Files, "alpha", nullptr, "Write alpha even where the input has none (default: the input's channels)",
         nullptr, &R::alpha},
        {G::Files, "colour-only", nullptr,
         "Leave out the input's channels beside colour and alpha (render passes, depth), with a warning", nullptr,
         &R::colourOnly, kCommandLine, false, false, "color-only"},
        {G::Colour, "colorconfig", "FILE", "OpenColorIO config (default: $OCIO, else the built-in one)",
         assign<&R::colorConfig>},
        {G::Colour, "in-colorspace", "NAME", "The input's colour space (default: the file's own tag)",
         assign<&R::inColorspace>},
        {G::Colour, "out-colorspace", "NAME", "The output's colour space (default: the input's)",
         assign<&R::outColorspace>},
        {G::Colour, "working-space", "NAME", "The colour space the effect filters in (default: the input's)",
         assign<&R::workingSpace>},
    };
    // Callers may keep pointers to rows, as findRequestOption hands them out: the vector is static
    // and const, so its elements do not move.
    return options;
}

// The heading for a group of options. The switch has no default case, so a compiler that warns
// about unhandled enumerators can point here when a group is added.
const char* optionGroupName(OptionGroup group) {
    switch (group) {
        case OptionGroup::InputOutput: return "Input and output";
        case OptionGroup::Frames: return "Frames";
        // No row of requestOptions() is in this group; the effect's controls have their own table
        // in control_table.h.
        case OptionGroup::Controls: return "Controls (not given: the effect's default; 'vantorelle info' lists them)";
        case OptionGroup::Quality: return "Quality";
        case OptionGroup::Files: return "Files";
        case OptionGroup::Colour: return "Colour";
        case OptionGroup::Movies: return "Movies";
        case OptionGroup::Maps: return "Maps";
        case OptionGroup::MotionBlur: return "Motion blur";
        case OptionGroup::Running: return "Running";
    }
    // Reached only by a value that is none of the enumerators above; it keeps the function from
    // ending without a result.
    return "Options";
}

// Finds a row by its exact name for one front end. The result points into the static table, so it
// stays valid and must not be freed. Only the name column is compared: colour-only finds its row,
// while color-only, the other spelling in that row, does not.
const RequestOption* findRequestOption(std::string_view name, FrontEnd frontEnd) {
    for (const RequestOption& o : requestOptions())
        if (o.name == name && (o.frontEnds & frontEnd)) return &o;
    // The same answer for an unknown name and for a row closed to this front end: threads exists,
    // but a lookup for the preview's query ends here. Callers must test for null before they pass
    // the row on.
    return nullptr;
}

// Writes one setting into r and leaves the other fields alone, apart from companions a row sets
// itself, such as pixelAspectGiven. It does not check the front end again; that is
// findRequestOption's part.
void applyRequestOption(const RequestOption& option, RenderOptions& r, std::string_view text, std::string_view what) {
    // A flag with empty text is simply switched on, and parseSwitch is not called; with text,
    // parseSwitch decides, so a flag can also be switched off. Flag rows have a null parse
    // function, so this test must come before the call below.
    if (option.flag)
        r.*option.flag = text.empty() || parseSwitch(text, what);
    else
        option.apply(r, text, what);
}

// The preview's counterpart of requestOptions(), with rows that write to a PreviewRequest. Its
// input and maxImagePixels have no row here, so this table cannot change them.
const std::vector<PreviewOption>& previewOptions() {
    using P = PreviewRequest;
    // Port 0 is accepted and equals the default, any free port; 65535 is the highest port number
    // there is. For threads, 0 likewise means the default, all cores.
    static const std::vector<PreviewOption> options = {
        {"port", "N", "Port on 127.0.0.1 and ::1 (default: any free port)",
         [](P& p, Text t, Text what) { p.port = static_cast<int>(parseInteger(t, what, 0, 65535)); }},
        {"module", "PATH", "Effect module to load (default: the one installed with this program)",
         [](P& p, Text t, Text) { p.modulePath = std::string(t); }},
        {"threads", "N", "Render threads (default: all cores)",
         [](P& p, Text t, Text what) { p.threads = static_cast<int>(parseInteger(t, what, 0, 1024)); }},
    };
    return options;
}

}  // namespace vantorelle
