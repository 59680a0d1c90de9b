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
template <std::vector<std::string> R::*field> void append(R& r, Text t, Text) { (r.*field).emplace_back(t); }

constexpr unsigned kAll = kCommandLine | kPreviewQuery | kPythonKeyword;
constexpr unsigned kCommandLineAndPython = kCommandLine | kPythonKeyword;

}  // namespace

// The table. Which front end takes a row is its last column but one or two;
// the preview's page sends quality, depth, downsample and the motion blur.
const std::vector<RequestOption>& requestOptions() {  // table
    static const std::vector<RequestOption> options = {
        {"quality", "draft|high", "draft (point sampling) or high (area sampling; default)",
         [](R& r, Text t, Text what) { r.highQuality = parseHighQuality(t, what); }, nullptr, kAll, false, false,
         nullptr, [](const R& r) { return std::string(r.highQuality ? "high" : "draft"); }},
        {"depth", "8|16|float", "Render depth 8|16|float (default: the input's depth)",
         [](R& r, Text t, Text what) { r.depth = parseDepth(t, what); }, nullptr, kAll, false, false, nullptr,
         [](const R& r) { return r.depth ? std::string(refhost::depthName(*r.depth)) : std::string(); }},
        {"downsample", "N", "Render at 1/N resolution",
         [](R& r, Text t, Text what) { r.downsample = static_cast<int>(parseInteger(t, what, 1, 256)); }, nullptr,
         kAll},
        {"pixel-aspect", "N/D", "Pixel aspect ratio N/D of the layer (default 1/1)",
         [](R& r, Text t, Text what) {
             r.pixelAspect = parseRatio(t, what);
             r.pixelAspectGiven = true;
         },
         nullptr, kCommandLineAndPython},
        {"region", "L,T,R,B", "Render only L,T,R,B (frame pixels as knots, right/bottom exclusive)",
         [](R& r, Text t, Text what) { r.region = parseRegion(t, what); }, nullptr, kCommandLineAndPython},
        {"frames", "LIST",
         fmt::format("Frames: A, A-B, A-BxSTEP or A-B:STEP, backwards (10-1) or negative (-5--1), comma lists "
                     "(1-3,5); numbered {} to {}",
                     kMinFrameNumber, kMaxFrameNumber),
         [](R& r, Text t, Text what) { r.frames = parseFrameList(t, what); }},
        {"threads", "N", "Render threads (default: all cores)",
         [](R& r, Text t, Text what) { r.threads = static_cast<int>(parseInteger(t, what, 0, 1024)); }, nullptr,
         kCommandLineAndPython},
        {"literal-names", nullptr, "Take INPUT and -o as plain file names: # @ %d in them are no frame-number fields",
         nullptr, &R::literalNames},
        {"overwrite-input", nullptr,
         "Let an output (image, movie or map) be one of the inputs, which it then replaces (refused otherwise)",
         nullptr, &R::overwriteInput},
        {"no-clobber", nullptr, "Refuse, before rendering, when any output file exists", nullptr, &R::noClobber,
         kCommandLine, false, false, "n"},
        {"dry-run", nullptr, "Print the frames and the files they would be written to, and stop: nothing is rendered",
         nullptr, &R::dryRun},
        {"quiet", nullptr, "Print errors only: no warnings, notes or progress", nullptr, &R::quiet, kCommandLine,
         false, false, "q"},
        {"verbose", nullptr, "Print what is read and what is written", nullptr, &R::verbose, kCommandLine, false,
         false, "v"},
        {"frames-in-flight", "N|auto",
         fmt::format("Frames of a sequence in flight: one renders, the next is read, the rest are written "
                     "(default {}; 1 for the least memory; auto: one per core, as memory allows)",
                     kDefaultFramesInFlight),
         [](R& r, Text t, Text what) {
             r.framesInFlight =
                 t == "auto" ? kFramesInFlightAuto : static_cast<int>(parseInteger(t, what, 1, kMaxFramesInFlight));
         }},
        {"legacy-render", nullptr, "Use the plain Render command instead of the smart pair", nullptr, &R::legacyRender},
        {"stats", nullptr,
         "Print, per frame and in total, the time spent reading, rendering and writing, and the peak memory", nullptr,
         &R::stats},
        {"module", "PATH", "Effect module to load (default: the one installed with this program)", assign<&R::modulePath>},
        {"progress", "bar|lines|none", "bar|lines|none (default: bar on a terminal)",
         [](R& r, Text t, Text what) { r.progress = parseProgressMode(t, what); }, nullptr, kCommandLine, true},
        {"max-image-pixels", "N",
         fmt::format("Refuse larger inputs (default {} = {} x {})", kDefaultMaxImagePixels, kDefaultMaxImageSide,
                     kDefaultMaxImageSide),
         [](R& r, Text t, Text what) { r.maxImagePixels = parseInteger(t, what, 1, int64_t{1} << 40); }},

        // Sequences as a pipeline hands them over.
        {"missing", "error|skip|hold|black",
         "A sequence's frame not on disk: error (default; nothing is written), skip it, hold the nearest earlier "
         "frame, or render transparent black",
         [](R& r, Text t, Text what) { r.missing = parseMissingFrames(t, what); }},

        // The output file's storage; the format's row says what it takes.
        {"data-type", "uint8|uint16|half|float",
         "The output's data type, where its format holds it (default: by the render depth and the format)",
         [](R& r, Text t, Text what) { r.encoding.dataType = parseDataType(t, what); }},
        {"compression", "NAME[:LEVEL]", compressionHelp(),
         [](R& r, Text t, Text) { r.encoding.compression = std::string(t); }},
        {"tile", "W,H", tileHelp(), [](R& r, Text t, Text what) { r.encoding.tile = parseTileSize(t, what); }},

        // The warp as maps (renderer/job/warp_maps.h).
        {"st-map", "FILE",
         "Also (or, without -o, only) write the warp as an ST map: float EXR or TIFF, S in red, T in green, "
         "coverage in blue; a pattern for several frames",
         assign<&R::stMap>},
        {"uv-offset", "FILE",
         "Also (or, without -o, only) write the warp as offsets: source minus pixel in pixels (x right, y down)",
         assign<&R::uvOffset>},
        {"st-map-origin", "bottom|top", "Where T = 0 lies in the ST map (default bottom)",
         [](R& r, Text t, Text what) { r.stMapOriginTop = parseStMapOrigin(t, what); }},
        // Motion blur (refhost/motion_blur.h).
        {"motion-blur", "N",
         fmt::format("Motion blur: each frame the mean of N renders over the shutter (1 to {})", kMaxMotionSamples),
         [](R& r, Text t, Text what) { r.motionBlur = static_cast<int>(parseInteger(t, what, 1, kMaxMotionSamples)); },
         nullptr, kCommandLine | kPreviewQuery, false, false, nullptr,
         [](const R& r) { return r.motionBlur ? std::to_string(r.motionBlur) : std::string(); }},
        {"shutter", "ANGLE", "Shutter angle in degrees, 0 to 720 (default 180: half a frame)",
         [](R& r, Text t, Text what) { r.shutterHundredths = parseShutterAngle(t, what); }, nullptr,
         kCommandLine | kPreviewQuery, false, false, nullptr,
         [](const R& r) {
             return r.motionBlur && r.shutterHundredths ? fmt::format("{}", *r.shutterHundredths / 100.0)
                                                        : std::string();
         }},
        {"shutter-offset", "start|centred|end",
         "Where the shutter opens: at the frame, around it (default), or so that it closes at the frame",
         [](R& r, Text t, Text what) { r.shutterOffset = parseShutterOffset(t, what); }},

        // Movies.
        {"codec", "NAME", codecHelp(), [](R& r, Text t, Text) { r.codec = std::string(t); }},
        {"crf", "N", crfHelp(),
         [](R& r, Text t, Text what) {
             r.crf = static_cast<int>(parseInteger(t, what, kMinRateFactor, kMaxRateFactor));
         }},
        {"fps", "N/D", "Frame rate of a movie made from stills or a sequence (default 24)",
         [](R& r, Text t, Text what) { r.fps = parseRatio(t, what); }},
        {"no-audio", nullptr, "Leave a movie input's audio out of a movie output", nullptr, &R::noAudio},

        // What a pipeline hands over, kept in the output: metadata, channels
        // and colour spaces. Their values are checked against the output
        // format when the render is planned (renderer/images/metadata.h).
        {"attrib", "NAME=VALUE", "Set an attribute of the output, e.g. FramesPerSecond=24 (repeatable)",
         append<&R::attribs>, nullptr, kCommandLine, false, true},
        {"erase-attrib", "REGEX",
         "Leave out the attributes whose whole name matches REGEX (any case; repeatable), e.g. 'Exif:.*'",
         append<&R::eraseAttribs>, nullptr, kCommandLine, false, true},
        {"alpha", nullptr, "Write alpha even where the input has none (default: the input's channels)", nullptr,
         &R::alpha},
        {"colour-only", nullptr,
         "Leave out the input's channels beside colour and alpha (render passes, depth), with a warning", nullptr,
         &R::colourOnly, kCommandLine, false, false, "color-only"},
        {"colorconfig", "FILE", "OpenColorIO config (default: $OCIO, else the built-in one)", assign<&R::colorConfig>},
        {"in-colorspace", "NAME", "The input's colour space (default: the file's own tag)", assign<&R::inColorspace>},
        {"out-colorspace", "NAME", "The output's colour space (default: the input's)", assign<&R::outColorspace>},
        {"working-space", "NAME", "The colour space the effect filters in (default: the input's)",
         assign<&R::workingSpace>},
    };
    return options;
}

const RequestOption* findRequestOption(std::string_view name, FrontEnd frontEnd) {
    for (const RequestOption& o : requestOptions())
        if (o.name == name && (o.frontEnds & frontEnd)) return &o;
    return nullptr;
}

void applyRequestOption(const RequestOption& option, RenderOptions& r, std::string_view text, std::string_view what) {
    if (option.flag)
        r.*option.flag = text.empty() || parseSwitch(text, what);
    else
        option.apply(r, text, what);
}

const std::vector<PreviewOption>& previewOptions() {
    using P = PreviewRequest;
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
