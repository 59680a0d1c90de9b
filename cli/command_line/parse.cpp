#include "cli/command_line/parse.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstring>
#include <iterator>

#include "renderer/base/text.h"
#include "renderer/formats/help.h"
#include "renderer/request/control_table.h"
#include "renderer/request/request_options.h"

#include "vantorelle_revision.h"  // written at build time (cmake/revision.cmake)

#ifndef VANTORELLE_VERSION
#define VANTORELLE_VERSION "0.0.0"
#endif

namespace vantorelle {
namespace {

std::string versionText() {
    return fmt::format("vantorelle {} (source revision {})\n", VANTORELLE_VERSION, VANTORELLE_REVISION);
}

std::string dashed(const char* name) { return fmt::format("--{}", name); }

// The texts the parser fills in for `render` and `preview`, read into their
// requests once the whole command line has parsed.
struct Arguments {
    std::vector<std::string> controlText = std::vector<std::string>(std::size(kControls));
    std::vector<CLI::Option*> controlOption;
    std::vector<std::string> keys;
    std::vector<std::string> optionText = std::vector<std::string>(requestOptions().size());
    std::vector<std::vector<std::string>> repeatedText = std::vector<std::vector<std::string>>(requestOptions().size());
    std::vector<CLI::Option*> option;
    std::vector<std::string> previewText = std::vector<std::string>(previewOptions().size());
    std::vector<CLI::Option*> previewOption;
};

void describeProgram(CLI::App& app) {
    app.set_version_flag("--version", versionText());
    app.require_subcommand(1);
    app.fallthrough(false);
    app.footer(
        "Also:\n  preview [INPUT] [--port N]  A local web page (loopback only) to drag the knots and tune the\n"
        "                              controls on an image; 'vantorelle preview --help' for its options");
}

// One option per control, from the control table.
void addControlOptions(CLI::App& render, Arguments& args, const std::string& group) {
    for (size_t i = 0; i < std::size(kControls); ++i) {
        const ControlSpec& c = kControls[i];
        CLI::Option* option =
            render.add_option(dashed(c.option), args.controlText[i], c.help)->type_name(c.syntax)->group(group);
        // --finer alone, as a flag; the help shows no "=on", which would read as the default.
        if (c.alone) option->expected(0, 1)->default_str(c.alone)->option_text(c.syntax);
        args.controlOption.push_back(option);
    }
}

// The rows of `group` the command line takes, at their place in `option`.
void addRequestOptions(CLI::App& render, RenderOptions& r, Arguments& args, OptionGroup group) {
    const auto& options = requestOptions();
    args.option.resize(options.size(), nullptr);
    for (size_t i = 0; i < options.size(); ++i) {
        const RequestOption& o = options[i];
        if (!(o.frontEnds & kCommandLine) || o.group != group) continue;
        // A one-letter alias is a short option (-n), a longer one a second long name.
        std::string names = dashed(o.name);
        if (o.alias)
            names = std::strlen(o.alias) == 1 ? fmt::format("-{},--{}", o.alias, o.name)
                                              : fmt::format("--{},--{}", o.name, o.alias);
        CLI::Option* option = nullptr;
        if (o.flag) {
            option = render.add_flag(names, r.*o.flag, o.help);
        } else if (o.repeatable) {
            option =
                render.add_option(names, args.repeatedText[i], o.help)->type_name(o.syntax)->allow_extra_args(false);
        } else {
            option = render.add_option(names, args.optionText[i], o.help)->type_name(o.syntax);
        }
        args.option[i] = option->group(optionGroupName(group));
    }
}

// The options in their groups, in the groups' order (request_options.h).
CLI::App* addRenderCommand(CLI::App& app, const Command& row, RenderOptions& r, Arguments& args) {
    CLI::App* render = app.add_subcommand(row.name, row.summary);
    render->footer(
        "Every control not given keeps the effect's own default; 'vantorelle info' lists the defaults and the "
        "valid ranges.");
    render->allow_extras();
    for (const OptionGroup group : kOptionGroups) {
        const std::string name = optionGroupName(group);
        if (group == OptionGroup::InputOutput) {
            render
                ->add_option("INPUT", r.input,
                             "Input image, movie or sequence (name.####.exr, name.%04d.png, name.@.tif; a file of "
                             "exactly that name is that file); omit it for the built-in 1920x1080 test card")
                ->type_name("")  // the name alone, not "INPUT INPUT"
                ->group(name);
            // Required unless a map is the only output, checked after the parse
            // (finishRender): an unknown option is named first.
            render
                ->add_option("-o,--output", r.output,
                             fmt::format("{}; required unless --st-map or --uv-offset is the only output",
                                         outputHelp()))
                ->type_name("OUTPUT")
                ->group(name);
        }
        if (group == OptionGroup::Controls) {
            addControlOptions(*render, args, name);
            render
                ->add_option("--key", args.keys,
                             "Keyframe, e.g. amount1@1=0 amount1@48=60 knot1@1=480,270 (repeatable)")
                ->type_name("NAME@FRAME=VALUE")
                ->allow_extra_args(false)
                ->group(name);
        }
        addRequestOptions(*render, r, args, group);
    }
    return render;
}

CLI::App* addInfoCommand(CLI::App& app, const Command& row, InfoOptions& info) {
    CLI::App* command = app.add_subcommand(row.name, row.summary);
    command->add_option("MODULE", info.modulePath,
                        "Module file (default: the one installed with this program), or a movie: its frames, rate, "
                        "timecode, size, codec, colour and audio");
    command->allow_extras();  // named by checkLeftOver, as render's are
    return command;
}

// Listed in the program's footer, not among its commands.
CLI::App* addPreviewCommand(CLI::App& app, const Command& row, PreviewRequest& preview, Arguments& args) {
    CLI::App* command = app.add_subcommand(row.name, row.summary)->group("");
    command->footer("");  // not the program's, which tells of this command
    command->add_option("INPUT", preview.input, "Input image; omit it for the built-in 1920x1080 test card");
    for (size_t i = 0; i < previewOptions().size(); ++i) {
        const PreviewOption& o = previewOptions()[i];
        args.previewOption.push_back(
            command->add_option(dashed(o.name), args.previewText[i], o.help)->type_name(o.syntax));
    }
    return command;
}

// Control values in command-line order: static values, then keyframes; then
// every other value given, checked in table order.
void readRenderArguments(const Arguments& args, RenderOptions& r) {
    for (size_t i = 0; i < std::size(kControls); ++i) {
        if (args.controlOption[i]->count() == 0) continue;
        const std::string option = dashed(kControls[i].option);
        r.settings.push_back({kControls[i].option, std::nullopt, args.controlText[i], option});
    }
    for (const auto& key : args.keys) r.settings.push_back(parseKey(key));

    const auto& options = requestOptions();
    auto apply = [&](bool last) {
        for (size_t i = 0; i < options.size(); ++i) {
            const RequestOption& o = options[i];
            if (o.flag || !args.option[i] || o.appliedLast != last || !args.option[i]->count()) continue;
            if (!o.repeatable) o.apply(r, args.optionText[i], dashed(o.name));
            for (const std::string& text : args.repeatedText[i]) o.apply(r, text, dashed(o.name));
        }
    };
    apply(false);
    apply(true);
}

void readPreviewArguments(const Arguments& args, PreviewRequest& p) {
    for (size_t i = 0; i < previewOptions().size(); ++i)
        if (args.previewOption[i]->count())
            previewOptions()[i].apply(p, args.previewText[i], dashed(previewOptions()[i].name));
}

// Parses, or answers --help and --version in `command`; returns false then.
bool parse(CLI::App& app, int argc, const char* const argv[], ParsedCommand& command) {
    try {
        app.parse(argc, argv);
        return true;
    } catch (const CLI::CallForHelp&) {
        command.kind = ParsedCommand::Help;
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
        if (const auto at = what.find(": At Most 1 required but received"); at != std::string::npos)
            throw UsageError(fmt::format("{}: given more than once", what.substr(0, at)));
        throw UsageError(what);
    }
    return false;
}

// What a command's parse left over, named before anything missing.
void checkLeftOver(const CLI::App& command) {
    const std::vector<std::string> extra = command.remaining();
    if (extra.empty()) return;
    if (extra.front().starts_with('-')) throw UsageError(fmt::format("unknown option '{}'", extra.front()));
    throw UsageError(fmt::format("unexpected argument '{}'; {} takes {}", extra.front(), command.get_name(),
                                 findCommand(command.get_name())->takes));
}

// The command the first word that is no option names. Answers `help
// [COMMAND]` in `command` and returns false then; throws UsageError for an
// unknown command or option before it.
bool checkCommandWord(const CLI::App& app, int argc, const char* const argv[], ParsedCommand& command) {
    auto named = [&](std::string_view name) -> const CLI::App* {
        const Command* row = findCommand(name);
        if (!row || row->kind == CommandKind::Help) return nullptr;
        const auto found = app.get_subcommands([&](const CLI::App* c) { return c->get_name() == name; });
        return found.empty() ? nullptr : found.front();
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (!word.empty() && word.front() == '-') {
            if (!app.get_option_no_throw(std::string(word.substr(0, word.find('=')))))
                throw UsageError(fmt::format("unknown option '{}'", word));
            continue;
        }
        if (word == "help") {
            const CLI::App* about = i + 1 < argc ? named(argv[i + 1]) : nullptr;
            if (i + 1 < argc && !about) throw UsageError(fmt::format("unknown command '{}'", argv[i + 1]));
            command.kind = ParsedCommand::Help;
            command.text = about ? about->help(app.get_name()) : app.help();
            return false;
        }
        if (!named(word))
            throw UsageError(fmt::format("unknown command '{}'; the commands are {}", word, commandWords()));
        return true;
    }
    if (argc <= 1) throw UsageError(fmt::format("no command given; the commands are {}", commandWords()));
    return true;  // --help or --version alone
}

// A render's options once the parse is done: -o (or a map) is required.
void finishRender(const CLI::App& render, const Arguments& args, int argc, const char* const argv[],
                  ParsedCommand& command) {
    checkLeftOver(render);
    const bool mapsOnly = render.get_option("--st-map")->count() || render.get_option("--uv-offset")->count();
    if (render.get_option("--output")->count() == 0 && !mapsOnly)
        throw UsageError("-o OUTPUT is required: the file or numbered files to write (for example -o out.png)");
    command.kind = ParsedCommand::Render;
    readRenderArguments(args, command.render);
    command.render.commandLine = commandLineText(argc, argv);
}

// The program's commands and options, bound to `command` and `args`.
struct CommandLine {
    CLI::App app{"Renders images and sequences through the QV Vantorelle effect.", "vantorelle"};
    ParsedCommand command;
    Arguments args;
    std::vector<std::pair<const Command*, CLI::App*>> bound;

    CommandLine() {
        describeProgram(app);
        for (const Command& row : commands()) {
            switch (row.kind) {
                case CommandKind::Render:
                    bound.push_back({&row, addRenderCommand(app, row, command.render, args)});
                    break;
                case CommandKind::Info: bound.push_back({&row, addInfoCommand(app, row, command.info)}); break;
                case CommandKind::Preview:
                    bound.push_back({&row, addPreviewCommand(app, row, command.preview, args)});
                    break;
                default: app.add_subcommand(row.name, row.summary);
            }
        }
    }
};

}  // namespace

void visitCommandLine(const std::function<void(const CLI::App&)>& visit) {
    const CommandLine line;
    visit(line.app);
}

ParsedCommand parseCommandLine(int argc, const char* const argv[]) {
    CommandLine line;
    CLI::App& app = line.app;
    ParsedCommand& command = line.command;
    Arguments& args = line.args;

    if (!checkCommandWord(app, argc, argv, command)) return command;
    if (!parse(app, argc, argv, command)) return command;
    for (const auto& [row, sub] : line.bound) {
        if (!sub->parsed()) continue;
        switch (row->kind) {
            case CommandKind::Info: checkLeftOver(*sub); break;
            case CommandKind::Preview: readPreviewArguments(args, command.preview); break;
            default: finishRender(*sub, args, argc, argv, command); return command;
        }
        command.kind = row->kind;
        return command;
    }
    return command;
}

}  // namespace vantorelle
