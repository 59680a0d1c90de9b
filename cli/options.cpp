/*
 * Turns the command line's text into a checked ParsedCommand. parseCommandLine declares the
 * subcommands and options to CLI11, which collects most values as strings; after a successful
 * parse, the ones given are converted by the parse functions, and the others leave RenderOptions
 * at its defaults. Those functions ignore blanks around a value, accept the whole text or nothing,
 * and throw UsageError naming the option. Help and version requests come back as text in the
 * command, and nothing is printed here.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

#ifndef VANTORELLE_VERSION
#define VANTORELLE_VERSION "0.0.0"
#endif

namespace vantorelle {
namespace {

// Only spaces and tabs are dropped, so a newline stays and makes a number fail. The result is a
// view into the caller's text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Empty pieces are kept: "1,,3" gives "1", "" and "3", so a stray separator fails the caller's
// count or number check. Even empty text gives one piece, which is why callers may read the first
// without looking. The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> splitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for a negative char, which a byte of UTF-8 text can be, hence the cast
    // to unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

double parseNumber(std::string_view text, std::string_view what) {
    std::string_view t = trim(text);
    // from_chars takes a minus sign but not a plus, so a leading plus is dropped here and "+40"
    // reads as 40.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // from_chars stops at the first character it cannot use and still reports success, so "12px"
    // is caught only by comparing `end` with the end of the text. It also reads "inf" and "nan",
    // which the isfinite test refuses.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value))
        throw UsageError(fmt::format("{}: '{}' is not a number", what, text));
    return value;
}

int64_t parseInteger(std::string_view text, std::string_view what, int64_t min, int64_t max) {
    std::string_view t = trim(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // Text that is no whole number is told apart from a number too large: "12.5" stops at the dot
    // and fails here, while a row of twenty nines is all digits and goes on to the range check.
    if (t.empty() || ec == std::errc::invalid_argument || end != t.data() + t.size())
        throw UsageError(fmt::format("{}: '{}' is not a whole number", what, text));
    // On overflow from_chars leaves `value` at 0, which may lie between min and max, so the error
    // code must be tested as well. Both limits are themselves valid.
    if (ec == std::errc::result_out_of_range || value < min || value > max)
        throw UsageError(fmt::format("{}: {} is outside the valid range {} to {}", what, text, min, max));
    return value;
}

Point2 parsePoint(std::string_view text, std::string_view what) {
    auto parts = splitOn(text, ',');
    if (parts.size() != 2)
        throw UsageError(fmt::format("{}: '{}' is not a point; write X,Y (for example 480,270)", what, text));
    try {
        return {parseNumber(parts[0], what), parseNumber(parts[1], what)};
    } catch (const UsageError&) {
        // Replaces parseNumber's message, which would quote one half only: for "480,abc" the user
        // sees the whole text and the form expected.
        throw UsageError(fmt::format("{}: '{}' is not a point; write X,Y (for example 480,270)", what, text));
    }
}

Rect parseRegion(std::string_view text, std::string_view what) {
    auto parts = splitOn(text, ',');
    const std::string shape = fmt::format(
        "{}: '{}' is not a region; write LEFT,TOP,RIGHT,BOTTOM in whole pixels, right and bottom exclusive "
        "(for example 0,0,960,540)",
        what, text);
    if (parts.size() != 4) throw UsageError(shape);
    int32_t v[4];
    for (int i = 0; i < 4; ++i) {
        try {
            // Edges may be negative. The limits lie well inside int32_t, so the cast loses
            // nothing, and an edge beyond them gets the same message as one that is not a number.
            v[i] = static_cast<int32_t>(parseInteger(parts[i], what, -32767, 32767));
        } catch (const UsageError&) {
            throw UsageError(shape);
        }
    }
    Rect r{v[0], v[1], v[2], v[3]};
    // Right and bottom are exclusive, so equal edges hold no pixels: 0,0,960,540 is 960 by 540,
    // while 5,0,5,10 is empty. Every region returned therefore has a positive width and height.
    if (r.left >= r.right || r.top >= r.bottom)
        throw UsageError(fmt::format("{}: '{}' is empty; left must be less than right and top less than bottom",
                                     what, text));
    return r;
}

FrameRange parseFrameRange(std::string_view text, std::string_view what) {
    const std::string shape =
        fmt::format("{}: '{}' is not a frame range; write A-B or A-BxSTEP (for example 1-48 or 1-48x2)", what, text);
    std::string_view t = trim(text);
    FrameRange range;
    std::optional<std::string_view> steps;
    // The step is cut off first, so that the rest can be split at the dash: "1-48x2" leaves "1-48"
    // and a step of "2". `steps` stays unset without an x, which keeps "1-48", with the default
    // step of FrameRange, apart from "1-48x", whose empty step is an error.
    if (size_t x = t.find('x'); x != std::string_view::npos) {
        steps = t.substr(x + 1);
        t = t.substr(0, x);
    }
    auto ends = splitOn(t, '-');
    // A lone frame such as "7" becomes the range 7 to 7, but a step needs both ends, so "7x2" is
    // refused. A minus sign counts as the dash: "-5" splits into an empty piece and "5", and the
    // empty piece then fails as a number.
    if (ends.size() > 2 || (ends.size() == 1 && steps)) throw UsageError(shape);
    // Small enough that the casts to int below lose nothing.
    constexpr int64_t kMaxFrame = 99999999;
    try {
        range.first = static_cast<int>(parseInteger(ends[0], what, 0, kMaxFrame));
        range.last = ends.size() == 2 ? static_cast<int>(parseInteger(ends[1], what, 0, kMaxFrame)) : range.first;
        if (steps) range.step = static_cast<int>(parseInteger(*steps, what, 1, kMaxFrame));
    } catch (const UsageError&) {
        throw UsageError(shape);
    }
    if (range.first > range.last)
        throw UsageError(fmt::format("{}: '{}' runs backwards; the first frame must not be after the last", what, text));
    return range;
}

RationalScale parseRatio(std::string_view text, std::string_view what) {
    auto parts = splitOn(text, '/');
    const std::string shape =
        fmt::format("{}: '{}' is not a ratio; write N/D with positive whole numbers (for example 2/1)", what, text);
    if (parts.size() > 2) throw UsageError(shape);
    try {
        auto num = parseInteger(parts[0], what, 1, 1000000);
        // A missing denominator means 1, so "2" is the same as "2/1". Both ranges start at 1,
        // which rules out a division by zero whichever way the ratio is used.
        auto den = parts.size() == 2 ? parseInteger(parts[1], what, 1, 1000000) : 1;
        return {static_cast<int32_t>(num), static_cast<uint32_t>(den)};
    } catch (const UsageError&) {
        throw UsageError(shape);
    }
}

ControlSetting parseKey(std::string_view text) {
    const std::string shape = fmt::format(
        "--key: '{}' is not a keyframe; write NAME@FRAME=VALUE (for example amount1@12=40 or knot1@1=480,270)", text);
    size_t at = text.find('@');
    // The equals sign is looked for only after the @, so "amount1=40@12" is refused. In
    // "amount1@12=40" the @ is at 7 and the = at 10, which gives the frame "12" and the value
    // "40"; a further = would belong to the value.
    size_t eq = text.find('=', at == std::string_view::npos ? 0 : at);
    if (at == std::string_view::npos || eq == std::string_view::npos || at == 0 || eq + 1 >= text.size())
        throw UsageError(shape);
    ControlSetting setting;
    setting.control = lower(trim(text.substr(0, at)));
    try {
        setting.frame = static_cast<int>(parseInteger(text.substr(at + 1, eq - at - 1), "--key", 0, 99999999));
    } catch (const UsageError&) {
        throw UsageError(shape);
    }
    // Name and value are not compared with the effect's controls here; they go on as text, and
    // `origin` keeps the option as it was typed.
    setting.value = std::string(trim(text.substr(eq + 1)));
    setting.origin = fmt::format("--key {}", text);
    return setting;
}

bool parseSwitch(std::string_view text, std::string_view what) {
    const std::string t = lower(trim(text));
    if (t == "on" || t == "1" || t == "true" || t == "yes") return true;
    if (t == "off" || t == "0" || t == "false" || t == "no") return false;
    throw UsageError(fmt::format("{}: '{}' is neither on nor off", what, text));
}

refhost::Depth parseDepth(std::string_view text, std::string_view what) {
    const std::string t = lower(trim(text));
    if (t == "8") return refhost::Depth::U8;
    if (t == "16") return refhost::Depth::U16;
    // "32" is another spelling of float, not an integer depth.
    if (t == "float" || t == "32") return refhost::Depth::F32;
    throw UsageError(fmt::format("{}: '{}' is not a depth; use 8, 16 or float", what, text));
}

namespace {

std::string versionText() {
    return fmt::format("vantorelle {}\n", VANTORELLE_VERSION);
}

// The controls that have a plain option, in the order the effect shows them.
struct ControlOption {
    const char* name;
    const char* type;
    const char* help;
};
// A row added here gets its option and is passed on as a setting without further code. The name
// serves twice: after "--" as the option, and as the control's name in the ControlSetting.
constexpr ControlOption kControlOptions[] = {
    {"finer", "[on|off]", "Finer Controls (alone: on)"},
    {"knot1", "X,Y", "Knot 1: position in full-resolution layer pixels"},
    {"amount1", "N", "Amount 1: pulls in (positive) or pushes out (negative)"},
    {"knot2", "X,Y", "Knot 2: position in full-resolution layer pixels"},
    {"amount2", "N", "Amount 2"},
    {"tile-edges", "on|off", "Tile Edges: mirror the image at its edges"},
    {"antialiasing", "low|medium|high", "Antialiasing"},
    {"falloff", "N", "Falloff"},
};

}  // namespace

ParsedCommand parseCommandLine(int argc, const char* const argv[]) {
    CLI::App app{"Renders images and sequences through the QV Vantorelle effect.", "vantorelle"};
    app.set_version_flag("--version", versionText());
    // Exactly one subcommand must be given. main takes "preview" out before this parser runs, so
    // it is described in the footer instead of being declared.
    app.require_subcommand(1);
    app.fallthrough(false);
    app.footer(
        "Also:\n  preview [INPUT] [--port N]  A local web page (loopback only) to drag the knots and tune the\n"
        "                              controls on an image; 'vantorelle preview --help' for its options");

    ParsedCommand command;
    // The parser writes straight into the variables bound below, so `command` and the local
    // strings must stay in place until parse has run.
    RenderOptions& r = command.render;

    CLI::App* render = app.add_subcommand("render", "Render an image, a numbered sequence or the built-in test card");
    render->add_option("INPUT", r.input,
                       "Input image or sequence (name.####.exr, name.%04d.png, name.@.tif); "
                       "omit it for the built-in 1920x1080 test card")
        ->type_name("INPUT");
    render->footer(
        "Every control not given keeps the effect's own default; 'vantorelle info' lists the defaults and the "
        "valid ranges.");
    render->add_option("-o,--output", r.output, "Output image or sequence pattern (.png .tif .exr .jpg)")
        ->type_name("OUTPUT")
        ->required();

    // Text, option and table row belong together by index, here and in the loop after parsing.
    std::string controlText[std::size(kControlOptions)];
    CLI::Option* controlOption[std::size(kControlOptions)];
    for (size_t i = 0; i < std::size(kControlOptions); ++i)
        controlOption[i] =
            render->add_option(fmt::format("--{}", kControlOptions[i].name), controlText[i], kControlOptions[i].help)
                ->type_name(kControlOptions[i].type);
    // --finer alone switches Finer Controls on, as a flag does; --finer on|off also works.
    for (size_t i = 0; i < std::size(kControlOptions); ++i)
        if (std::string_view(kControlOptions[i].name) == "finer") controlOption[i]->expected(0, 1)->default_str("on");

    std::vector<std::string> keys;
    // Binds the value as plain text, so that checking it and wording the error are left to the
    // code after the parse.
    auto single = [&](const char* name, const char* type, std::string& into, const char* help) {
        return render->add_option(name, into, help)->type_name(type);
    };
    std::string qualityText, depthText, downsampleText, aspectText, regionText, framesText, threadsText, progressText,
        maxPixelsText;
    // Without extra arguments each --key takes exactly one value; a list option would otherwise
    // also swallow an INPUT that follows it.
    render->add_option("--key", keys, "Keyframe, e.g. amount1@1=0 amount1@48=60 knot1@1=480,270 (repeatable)")
        ->type_name("NAME@FRAME=VALUE")
        ->allow_extra_args(false);
    auto* qualityOpt = single("--quality", "draft|high", qualityText, "draft (point sampling) or high (area sampling; default)");
    auto* depthOpt = single("--depth", "8|16|float", depthText, "Render depth 8|16|float (default: the input's depth)");
    auto* downsampleOpt = single("--downsample", "N", downsampleText, "Render at 1/N resolution");
    auto* aspectOpt = single("--pixel-aspect", "N/D", aspectText, "Pixel aspect ratio N/D of the layer (default 1/1)");
    auto* regionOpt = single("--region", "L,T,R,B", regionText, "Render only L,T,R,B (layer pixels, right/bottom exclusive)");
    auto* framesOpt = single("--frames", "A-B[xS]", framesText, "Frames A-B or A-BxSTEP");
    auto* threadsOpt = single("--threads", "N", threadsText, "Render threads (default: all cores)");
    render->add_flag("--legacy-render", r.legacyRender, "Use the plain Render command instead of the smart pair");
    render->add_flag("--stats", r.stats,
                     "Print, per frame and in total, the time spent reading, rendering and writing, and the peak memory");
    render->add_option("--module", r.modulePath, "Effect module to load (default: beside this program)")
        ->type_name("PATH");
    auto* progressOpt = single("--progress", "bar|lines|none", progressText, "bar|lines|none (default: bar on a terminal)");
    auto* maxPixelsOpt =
        single("--max-image-pixels", "N", maxPixelsText, "Refuse larger inputs (default 268435456 = 16384 x 16384)");

    CLI::App* info = app.add_subcommand("info", "Show what the module declares to a host");
    info->add_option("MODULE", command.info.modulePath, "Module file (default: beside this program)");

    // The help and version exceptions derive from ParseError, so their handlers must stand before
    // its own, or asking for help would end as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        command.kind = ParsedCommand::Help;
        command.text = app.help();
        return command;
    } catch (const CLI::CallForAllHelp&) {
        command.kind = ParsedCommand::Help;
        command.text = app.help("", CLI::AppFormatMode::All);
        return command;
    } catch (const CLI::CallForVersion&) {
        command.kind = ParsedCommand::Version;
        command.text = versionText();
        return command;
    } catch (const CLI::ParseError& e) {
        // The parser's own words for an option given twice are its internals'.
        const std::string what = e.what();
        // This relies on the library's wording: "--depth: At Most 1 required but received 2"
        // becomes "--depth: given more than once". Any other message is passed on unchanged.
        if (const auto at = what.find(": At Most 1 required but received"); at != std::string::npos)
            throw UsageError(fmt::format("{}: given more than once", what.substr(0, at)));
        throw UsageError(what);
    }

    // The parser has already stored the module path, and none of the render options below apply.
    if (info->parsed()) {
        command.kind = ParsedCommand::Info;
        return command;
    }
    command.kind = ParsedCommand::Render;

    // Plain options come first, in the table's order however they were typed, then the keys in the
    // order given. An option left out adds no setting, and one given sets no frame, since only
    // --key names one.
    for (size_t i = 0; i < std::size(kControlOptions); ++i) {
        if (controlOption[i]->count() == 0) continue;
        ControlSetting s;
        s.control = kControlOptions[i].name;
        s.value = controlText[i];
        s.origin = fmt::format("--{}", kControlOptions[i].name);
        r.settings.push_back(std::move(s));
    }
    for (const auto& key : keys) r.settings.push_back(parseKey(key));

    // count() tells an option left out, which keeps the default in `r`, from one given with empty
    // text, which still goes through its check and fails there.
    if (qualityOpt->count()) {
        const std::string q = lower(trim(qualityText));
        if (q == "draft" || q == "low") r.highQuality = false;
        else if (q == "high") r.highQuality = true;
        else throw UsageError(fmt::format("--quality: '{}' is not a quality; use draft or high", qualityText));
    }
    if (depthOpt->count()) r.depth = parseDepth(depthText, "--depth");
    if (downsampleOpt->count()) r.downsample = static_cast<int>(parseInteger(downsampleText, "--downsample", 1, 256));
    if (aspectOpt->count()) r.pixelAspect = parseRatio(aspectText, "--pixel-aspect");
    if (regionOpt->count()) r.region = parseRegion(regionText, "--region");
    if (framesOpt->count()) r.frames = parseFrameRange(framesText, "--frames");
    if (threadsOpt->count()) r.threads = static_cast<int>(parseInteger(threadsText, "--threads", 0, 1024));
    // The limit counts pixels and may go up to 2 to the power of 40, so the 1 must be 64 bits wide
    // before the shift; an int would overflow.
    if (maxPixelsOpt->count())
        r.maxImagePixels = parseInteger(maxPixelsText, "--max-image-pixels", 1, int64_t{1} << 40);
    if (progressOpt->count()) {
        const std::string p = lower(trim(progressText));
        if (p == "bar") r.progress = ProgressMode::Bar;
        else if (p == "lines") r.progress = ProgressMode::Lines;
        else if (p == "none") r.progress = ProgressMode::None;
        else throw UsageError(fmt::format("--progress: '{}' is not a progress style; use bar, lines or none",
                                          progressText));
    }
    return command;
}

}  // namespace vantorelle
