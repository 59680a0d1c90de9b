/*
 * Turns argv into a ParsedCommand with CLI11: a render or info request, or a help or version text
 * to print. parseCommandLine registers the commands, has checkCommandWord vet the words up to the
 * command, runs the parser, then checks leftovers and a missing -o. Flags and plain strings are
 * bound to RenderOptions and filled during the parse; controls, keys and the valued rows of
 * renderOptions() wait as text in RenderArguments until readRenderArguments converts them. The
 * bindings are references, so both structs must stay in place until the parse is over. Bad input
 * leaves as a UsageError.
 */
#include "renderer/request/options.h"

#include "renderer/schedule/frames_in_flight.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cctype>
#include <iterator>

#include "renderer/request/control_table.h"
#include "renderer/formats/help.h"
#include "renderer/formats/movie_codecs.h"
#include "renderer/formats/still_formats.h"
#include "renderer/images/metadata.h"
#include "renderer/base/text.h"

#ifndef VANTORELLE_VERSION
#define VANTORELLE_VERSION "0.0.0"
#endif

namespace vantorelle {
namespace {

std::string versionText() { return fmt::format("vantorelle {}\n", VANTORELLE_VERSION); }

// An option of `render` other than INPUT, -o, the controls and --key, in the
// order the help lists them. A flag sets `flag`; an option with a value hands
// its text to `apply` once the whole command line has parsed.
struct RenderOption {
    // Carries its dashes, because the same string registers the option and is handed to `apply` as
    // `what`.
    const char* name;
    const char* syntax;  // nullptr for a flag
    std::string help;
    void (*apply)(RenderOptions&, std::string_view text, std::string_view what) = nullptr;
    // A member pointer, so the shared table can serve whichever RenderOptions addRenderOptions is
    // given. A row sets this or `apply`, not both.
    bool RenderOptions::*flag = nullptr;
    // Values are applied in table order, this one after all others: the order
    // decides which of several bad values a message names.
    bool appliedLast = false;
};

// A row's position is its identity: optionText and option in RenderArguments use the same index.
// addRenderOptions and readRenderArguments both walk this list, so a new row needs no further
// wiring than its field.
const std::vector<RenderOption>& renderOptions() {
    using R = RenderOptions;
    using Text = std::string_view;
    // Built on the first call, since some help texts are formatted then, and kept until the
    // program ends. The lambdas capture nothing, which lets them convert to the plain function
    // pointer in RenderOption.
    static const std::vector<RenderOption> options = {
        {"--quality", "draft|high", "draft (point sampling) or high (area sampling; default)",
         [](R& r, Text t, Text what) { r.highQuality = parseHighQuality(t, what); }},
        {"--depth", "8|16|float", "Render depth 8|16|float (default: the input's depth)",
         [](R& r, Text t, Text what) { r.depth = parseDepth(t, what); }},
        {"--downsample", "N", "Render at 1/N resolution",
         [](R& r, Text t, Text what) { r.downsample = static_cast<int>(parseInteger(t, what, 1, 256)); }},
        {"--pixel-aspect", "N/D", "Pixel aspect ratio N/D of the layer (default 1/1)",
         [](R& r, Text t, Text what) {
             // A typed 1/1 equals the default, so the value alone cannot show that it was asked
             // for; the second field records that.
             r.pixelAspect = parseRatio(t, what);
             r.pixelAspectGiven = true;
         }},
        {"--region", "L,T,R,B", "Render only L,T,R,B (frame pixels as knots, right/bottom exclusive)",
         [](R& r, Text t, Text what) { r.region = parseRegion(t, what); }},
        {"--frames", "LIST",
         fmt::format("Frames: A, A-B, A-BxSTEP or A-B:STEP, backwards (10-1) or negative (-5--1), comma lists "
                     "(1-3,5); numbered {} to {}",
                     kMinFrameNumber, kMaxFrameNumber),
         [](R& r, Text t, Text what) { r.frames = parseFrameList(t, what); }},
        {"--threads", "N", "Render threads (default: all cores)",
         [](R& r, Text t, Text what) { r.threads = static_cast<int>(parseInteger(t, what, 0, 1024)); }},
        {"--literal-names", nullptr, "Take INPUT and -o as plain file names: # @ %d in them are no frame-number fields",
         nullptr, &R::literalNames},
        {"--frames-in-flight", "N|auto",
         fmt::format("Frames of a sequence in flight: one renders, the next is read, the rest are written "
                     "(default {}; 1 for the least memory; auto: one per core, as memory allows)",
                     kDefaultFramesInFlight),
         [](R& r, Text t, Text what) {
             // The word is tested first and must match exactly; other text is read as an integer.
             // So auto stores the marker kFramesInFlightAuto and 4 stores 4.
             r.framesInFlight = t == "auto" ? kFramesInFlightAuto
                                            : static_cast<int>(parseInteger(t, what, 1, kMaxFramesInFlight));
         }},
        {"--legacy-render", nullptr, "Use the plain Render command instead of the smart pair", nullptr,
         &R::legacyRender},
        {"--stats", nullptr,
         "Print, per frame and in total, the time spent reading, rendering and writing, and the peak memory", nullptr,
         &R::stats},
        {"--module", "PATH", "Effect module to load (default: beside this program)",
         [](R& r, Text t, Text) { r.modulePath = std::string(t); }},
        {"--progress", "bar|lines|none", "bar|lines|none (default: bar on a terminal)",
         [](R& r, Text t, Text what) { r.progress = parseProgressMode(t, what); }, nullptr, true},
        {"--max-image-pixels", "N",
         fmt::format("Refuse larger inputs (default {} = {} x {})", kDefaultMaxImagePixels, kDefaultMaxImageSide,
                     kDefaultMaxImageSide),
         [](R& r, Text t, Text what) { r.maxImagePixels = parseInteger(t, what, 1, int64_t{1} << 40); }},

        // Sequences as a pipeline hands them over.
        {"--missing", "error|skip|hold|black",
         "A sequence's frame not on disk: error (default; nothing is written), skip it, hold the nearest earlier "
         "frame, or render transparent black",
         [](R& r, Text t, Text what) { r.missing = parseMissingFrames(t, what); }},

        // The output file's storage; the format's row says what it takes.
        {"--data-type", "uint8|uint16|half|float",
         "The output's data type, where its format holds it (default: by the render depth and the format)",
         [](R& r, Text t, Text what) { r.encoding.dataType = parseDataType(t, what); }},
        {"--compression", "NAME[:LEVEL]", compressionHelp(),
         [](R& r, Text t, Text) { r.encoding.compression = std::string(t); }},
        {"--tile", "W,H", tileHelp(), [](R& r, Text t, Text what) { r.encoding.tile = parseTileSize(t, what); }},

        // The warp as maps (renderer/job/warp_maps.h).
        {"--st-map", "FILE",
         "Also (or, without -o, only) write the warp as an ST map: float EXR or TIFF, S in red, T in green, "
         "coverage in blue; a pattern for several frames",
         [](R& r, Text t, Text) { r.stMap = std::string(t); }},
        {"--uv-offset", "FILE",
         "Also (or, without -o, only) write the warp as offsets: source minus pixel in pixels (x right, y down)",
         [](R& r, Text t, Text) { r.uvOffset = std::string(t); }},
        {"--st-map-origin", "bottom|top", "Where T = 0 lies in the ST map (default bottom)",
         [](R& r, Text t, Text what) { r.stMapOriginTop = parseStMapOrigin(t, what); }},
        // Motion blur (refhost/motion_blur.h).
        {"--motion-blur", "N",
         fmt::format("Motion blur: each frame the mean of N renders over the shutter (1 to {})", kMaxMotionSamples),
         [](R& r, Text t, Text what) { r.motionBlur = static_cast<int>(parseInteger(t, what, 1, kMaxMotionSamples)); }},
        {"--shutter", "ANGLE", "Shutter angle in degrees, 0 to 720 (default 180: half a frame)",
         [](R& r, Text t, Text what) { r.shutterHundredths = parseShutterAngle(t, what); }},
        {"--shutter-offset", "start|centred|end",
         "Where the shutter opens: at the frame, around it (default), or so that it closes at the frame",
         [](R& r, Text t, Text what) { r.shutterOffset = parseShutterOffset(t, what); }},

        // Movies.
        {"--codec", "NAME", codecHelp(), [](R& r, Text t, Text) { r.codec = std::string(t); }},
        {"--crf", "N", crfHelp(),
         [](R& r, Text t, Text what) {
             r.crf = static_cast<int>(parseInteger(t, what, kMinRateFactor, kMaxRateFactor));
         }},
        {"--fps", "N/D", "Frame rate of a movie made from stills or a sequence (default 24)",
         [](R& r, Text t, Text what) { r.fps = parseRatio(t, what); }},
        {"--no-audio", nullptr, "Leave a movie input's audio out of a movie output", nullptr, &R::noAudio},
    };
    return options;
}

// The texts the parser fills in for `render`, read into RenderOptions once
// the whole command line has parsed.
struct RenderArguments {
    // Sized in full before anything is registered: add_option keeps a reference to each string,
    // and a vector that grew later would move them away from the parser.
    std::vector<std::string> controlText = std::vector<std::string>(std::size(kControls));
    std::vector<CLI::Option*> controlOption;
    std::vector<std::string> keys;
    // Sized at once for the same reason as controlText. The entries of flag rows stay empty, which
    // keeps the index equal to the table's.
    std::vector<std::string> optionText = std::vector<std::string>(renderOptions().size());
    std::vector<CLI::Option*> option;
};

void describeProgram(CLI::App& app) {
    app.set_version_flag("--version", versionText());
    // Sets both the minimum and the maximum to one, so a parse that succeeds has chosen a command.
    // parseCommandLine relies on this when it takes whatever is not info for render.
    app.require_subcommand(1);
    // An option a command does not know stays with that command: `render --version` leaves
    // --version over, and checkLeftOver reports it as unknown.
    app.fallthrough(false);
    app.footer(
        "Also:\n  preview [INPUT] [--port N]  A local web page (loopback only) to drag the knots and tune the\n"
        "                              controls on an image; 'vantorelle preview --help' for its options");
}

// One option per control, from the control table.
void addControlOptions(CLI::App& render, RenderArguments& args) {
    for (size_t i = 0; i < std::size(kControls); ++i) {
        const ControlSpec& c = kControls[i];
        // The parser stores the text as typed and checks no range. `alone` is the text stored when
        // the option stands without a value, which expected(0, 1) permits; where it is null, a
        // value is mandatory.
        CLI::Option* option =
            render.add_option(fmt::format("--{}", c.option), args.controlText[i], c.help)->type_name(c.syntax);
        // --finer alone, as a flag; the help shows no "=on", which would read as the default.
        if (c.alone) option->expected(0, 1)->default_str(c.alone)->option_text(c.syntax);
        args.controlOption.push_back(option);
    }
}

// A flag writes to its RenderOptions field during the parse; a valued option only fills
// optionText[i], so a bad value is not noticed until readRenderArguments.
void addRenderOptions(CLI::App& render, RenderOptions& r, RenderArguments& args) {
    const auto& options = renderOptions();
    for (size_t i = 0; i < options.size(); ++i) {
        const RenderOption& o = options[i];
        args.option.push_back(o.flag ? render.add_flag(o.name, r.*o.flag, o.help)
                                     : render.add_option(o.name, args.optionText[i], o.help)->type_name(o.syntax));
    }
}

// What a pipeline hands over, kept in the output: metadata, channels and
// colour spaces. Their values are checked against the output format when the
// render is planned (renderer/images/metadata.h).
void addPipelineOptions(CLI::App& render, RenderOptions& r) {
    // A list option would otherwise go on taking the words after it. With extra arguments off each
    // --attrib takes one, so in `--attrib A=1 in.png` the second word is still INPUT.
    render.add_option("--attrib", r.attribs, "Set an attribute of the output, e.g. FramesPerSecond=24 (repeatable)")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    render.add_option("--erase-attrib", r.eraseAttribs,
                     "Leave out the attributes whose whole name matches REGEX (any case; repeatable), e.g. 'Exif:.*'")
        ->type_name("REGEX")
        ->allow_extra_args(false);
    render.add_flag("--alpha", r.alpha, "Write alpha even where the input has none (default: the input's channels)");
    render.add_flag("--colour-only,--color-only", r.colourOnly,
                    "Leave out the input's channels beside colour and alpha (render passes, depth), with a warning");
    // This string and the three below stay empty when not given, which is how a later step can
    // tell that the default applies.
    render.add_option("--colorconfig", r.colorConfig, "OpenColorIO config (default: $OCIO, else the built-in one)")
        ->type_name("FILE");
    render.add_option("--in-colorspace", r.inColorspace, "The input's colour space (default: the file's own tag)")
        ->type_name("NAME");
    render.add_option("--out-colorspace", r.outColorspace, "The output's colour space (default: the input's)")
        ->type_name("NAME");
    render.add_option("--working-space", r.workingSpace, "The colour space the effect filters in (default: the input's)")
        ->type_name("NAME");
}

// The order of registration is the order in the help. The app owns the returned command, so the
// pointer is good only as long as the app is.
CLI::App* addRenderCommand(CLI::App& app, RenderOptions& r, RenderArguments& args) {
    CLI::App* render = app.add_subcommand("render", "Render an image, a numbered sequence or the built-in test card");
    render
        ->add_option("INPUT", r.input,
                     "Input image, movie or sequence (name.####.exr, name.%04d.png, name.@.tif; a file of exactly "
                     "that name is that file); omit it for the built-in 1920x1080 test card")
        ->type_name("INPUT");
    render->footer(
        "Every control not given keeps the effect's own default; 'vantorelle info' lists the defaults and the "
        "valid ranges.");
    // Required, but checked after the parse: an unknown option is named first.
    render
        ->add_option("-o,--output", r.output, outputHelp())
        ->option_text("OUTPUT REQUIRED");
    // Keeps unknown words in remaining() instead of having the parser throw, so checkLeftOver can
    // word the message.
    render->allow_extras();
    addControlOptions(*render, args);
    render->add_option("--key", args.keys, "Keyframe, e.g. amount1@1=0 amount1@48=60 knot1@1=480,270 (repeatable)")
        ->type_name("NAME@FRAME=VALUE")
        ->allow_extra_args(false);
    addRenderOptions(*render, r, args);
    addPipelineOptions(*render, r);
    return render;
}

CLI::App* addInfoCommand(CLI::App& app, InfoOptions& info) {
    CLI::App* command = app.add_subcommand("info", "Show what the module declares to a host, or a movie's details");
    command->add_option("MODULE", info.modulePath,
                        "Module file (default: beside this program), or a movie: its frames, rate, timecode, size, "
                        "codec, colour and audio");
    command->allow_extras();  // named by checkLeftOver, as render's are
    return command;
}

// Control values in command-line order: static values, then keyframes; then
// every other value given, checked.
void readRenderArguments(const RenderArguments& args, RenderOptions& r) {
    // Static values come out in table order, however they were typed. A control not given gets no
    // setting at all, so the effect's default stands.
    for (size_t i = 0; i < std::size(kControls); ++i) {
        if (args.controlOption[i]->count() == 0) continue;
        const std::string option = fmt::format("--{}", kControls[i].option);
        // The empty second field, no frame, marks a static value. For a control whose option is
        // amount1, `--amount1 5` becomes amount1, no frame, 5 and the spelling --amount1.
        r.settings.push_back({kControls[i].option, std::nullopt, args.controlText[i], option});
    }
    for (const auto& key : args.keys) r.settings.push_back(parseKey(key));

    const auto& options = renderOptions();
    // Runs the part of the table that appliedLast selects. With both --progress and
    // --max-image-pixels malformed, the second is named, although --progress stands before it in
    // the table.
    auto apply = [&](bool last) {
        // Options not given are passed over, which leaves the defaults of RenderOptions in place.
        // Flags have a null `apply`; the parser has set them already.
        for (size_t i = 0; i < options.size(); ++i)
            if (options[i].apply && options[i].appliedLast == last && args.option[i]->count())
                options[i].apply(r, args.optionText[i], options[i].name);
    };
    apply(false);
    apply(true);
}

// Parses, or answers --help and --version in `command`; returns false then.
bool parse(CLI::App& app, int argc, const char* const argv[], ParsedCommand& command) {
    // The library reports help and version requests by throwing, and those types derive from
    // ParseError. Their handlers must come before the general one, or a request for help would end
    // as a usage error.
    try {
        app.parse(argc, argv);
        return true;
    } catch (const CLI::CallForHelp&) {
        command.kind = ParsedCommand::Help;
        // Hands over to the chosen command if there is one, so `render --help` prints render's
        // options rather than the program's.
        command.text = app.help();
    } catch (const CLI::CallForAllHelp&) {
        command.kind = ParsedCommand::Help;
        command.text = app.help("", CLI::AppFormatMode::All);
    } catch (const CLI::CallForVersion&) {
        command.kind = ParsedCommand::Version;
        command.text = versionText();
    } catch (const CLI::ParseError& e) {
        // The parser's own words for an option given twice are its internals'.
        const std::string what = e.what();
        // `--depth 8 --depth 16` yields "--depth: At Most 1 required but received 2", which
        // becomes "--depth: given more than once". The match is on the library's wording; anything
        // else falls through to the plain message.
        if (const auto at = what.find(": At Most 1 required but received"); at != std::string::npos)
            throw UsageError(fmt::format("{}: given more than once", what.substr(0, at)));
        throw UsageError(what);
    }
    return false;
}

// What a command's parse left over, named before anything missing.
void checkLeftOver(const CLI::App& command, std::string_view takes) {
    const std::vector<std::string> extra = command.remaining();
    if (extra.empty()) return;
    if (extra.front().starts_with('-')) throw UsageError(fmt::format("unknown option '{}'", extra.front()));
    // For example, `render a.png b.png` gives "unexpected argument 'b.png'; render takes one
    // INPUT". Further leftovers are not listed.
    throw UsageError(fmt::format("unexpected argument '{}'; {} takes {}", extra.front(), command.get_name(), takes));
}

// The command the first word that is no option names. Answers `help
// [COMMAND]` in `command` and returns false then; throws UsageError for an
// unknown command or option before it.
bool checkCommandWord(const CLI::App& app, int argc, const char* const argv[], ParsedCommand& command) {
    // Looks among the registered commands, parsed or not, by exact name. `help` is left out, so
    // `help help` counts as an unknown command.
    auto named = [&](std::string_view name) -> const CLI::App* {
        const auto found = app.get_subcommands([&](const CLI::App* c) { return c->get_name() == name; });
        return found.empty() || name == "help" ? nullptr : found.front();
    };
    // Ends at the first word without a dash; what follows is left to the parser. The program's own
    // options, --help and --version, need no value, so that word is taken for the command.
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (!word.empty() && word.front() == '-') {
            // Cuts at '=' for the lookup, while the message keeps the whole word. In `--depth=8
            // render`, --depth belongs to render and not to the program, so it is refused.
            if (!app.get_option_no_throw(std::string(word.substr(0, word.find('=')))))
                throw UsageError(fmt::format("unknown option '{}'", word));
            continue;
        }
        if (word == "help") {
            const CLI::App* about = i + 1 < argc ? named(argv[i + 1]) : nullptr;
            if (i + 1 < argc && !about) throw UsageError(fmt::format("unknown command '{}'", argv[i + 1]));
            command.kind = ParsedCommand::Help;
            // The program's name goes in as a prefix, so the usage line reads `vantorelle render`.
            command.text = about ? about->help(app.get_name()) : app.help();
            return false;
        }
        if (!named(word))
            throw UsageError(
                fmt::format("unknown command '{}'; the commands are render, info, preview and help", word));
        return true;
    }
    // An empty command line passes the loop without a word. With argc above 1 here, each word was
    // an option the program knows.
    if (argc <= 1) throw UsageError("no command given; the commands are render, info, preview and help");
    return true;  // --help or --version alone
}

}  // namespace

// Complaints come in a fixed order: words up to the command, the parser's own errors, leftovers, a
// missing -o, and last the option values.
ParsedCommand parseCommandLine(int argc, const char* const argv[]) {
    CLI::App app{"Renders images and sequences through the QV Vantorelle effect.", "vantorelle"};
    describeProgram(app);
    // Declared before the commands are registered, because the parser writes through references
    // into command.render and command.info.
    ParsedCommand command;
    RenderArguments renderArguments;
    const CLI::App* render = addRenderCommand(app, command.render, renderArguments);
    const CLI::App* info = addInfoCommand(app, command.info);
    // Registered for the listing in the help text; when the command word is help, checkCommandWord
    // answers it and the parser does not run.
    app.add_subcommand("help", "Show this help, or a command's: help render");

    if (!checkCommandWord(app, argc, argv, command)) return command;
    if (!parse(app, argc, argv, command)) return command;
    if (info->parsed()) {
        checkLeftOver(*info, "one MODULE");
        command.kind = ParsedCommand::Info;
        return command;
    }
    checkLeftOver(*render, "one INPUT");
    // Either map can stand in for -o. get_option throws for a name it does not know, so these
    // strings must follow the table's.
    const bool mapsOnly = render->get_option("--st-map")->count() || render->get_option("--uv-offset")->count();
    if (render->get_option("--output")->count() == 0 && !mapsOnly)
        throw UsageError("-o OUTPUT is required: the file or numbered files to write (for example -o out.png)");
    command.kind = ParsedCommand::Render;
    // Converted only now, so `render --tile x` without an output is told about -o, not about the
    // tile size.
    readRenderArguments(renderArguments, command.render);
    command.render.commandLine = commandLineText(argc, argv);
    return command;
}

}  // namespace vantorelle
