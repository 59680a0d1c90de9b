/*
 * Takes a program from its arguments to its exit code. runMain fills the context and the argument
 * list, runCommand parses and dispatches, and dispatch calls the runner that the program supplied
 * for the command. Runners report trouble by throwing, and runCommand turns the exceptions into
 * messages and exit codes. Info of a module is handled here and needs no runner.
 */
#include "cli/start/run_main.h"

#include <fmt/format.h>

#include <new>
#include <vector>

#include "renderer/module/description.h"
#include "cli/command_line/parse.h"
#include "cli/start/render_interrupt.h"
#include "renderer/base/console.h"
#include "renderer/base/system_memory.h"
#include "renderer/module/module_file.h"
#include "renderer/module/pipl.h"
#include "refhost/refhost.h"

namespace vantorelle {
namespace fs = std::filesystem;

int runInfo(const InfoOptions& options, const RunContext& context, DescribeCommand describe) {
    // The describer goes first and only sees a path that was given; when it returns false, the
    // path is taken for a module's.
    if (describe && !options.modulePath.empty() && describe(options.modulePath, context.out)) return kExitOk;
    const fs::path path = locateModule(options.modulePath, context.programDir);
    if (isWindowsModule(path)) {
        // A Windows module cannot run here, but its property list can be read.
        PiplList list;
        try {
            list = decodePipl(readWindowsResource(path, u"PIPL", kPiplResourceId));
        } catch (const std::exception& e) {
            throw Failure(fmt::format("cannot read the PIPL resource of '{}': {}", path.string(), e.what()));
        }
        fmt::print(context.out, "Module {} (Windows; not loaded here)\n\n{}", path.string(), describePipl(list));
        return kExitOk;
    }
    auto module = loadModule(path);
    fmt::print(context.out, "{}", describeModule(module->info(), path));
    return kExitOk;
}

namespace {

int dispatch(const ParsedCommand& command, const RunContext& context, const CommandRunners& runners) {
    switch (command.kind) {
        case CommandKind::Help:
        case CommandKind::Version: fmt::print("{}", command.text); return kExitOk;
        case CommandKind::Info: return runInfo(command.info, context, runners.describe);
        case CommandKind::Render:
            // A program may leave a runner null, as vantorelle-preview does for render; the
            // command then fails with a message instead of calling through a null pointer.
            if (!runners.render) throw Failure("this program does not render; run the renderer itself");
            return runners.render(command.render, context);
        case CommandKind::Preview:
            if (!runners.preview) throw Failure("this program has no preview; run the renderer itself");
            return runners.preview(command.preview, context);
    }
    return kExitFailure;
}

// Every message goes through say(), which never throws: a console that
// cannot be written changes no exit code.
int runCommand(int argc, const char* const argv[], RunContext& context, const CommandRunners& runners) {
    const Command* named = commandNamedFirst(argc, argv);
    // Before any other thread exists; the preview watches the signals itself.
    if (!named || named->renderInterrupts) context.cancel = watchRenderInterrupts();
    auto error = [&](const std::string& message) { say(stderr, "vantorelle: error: {}\n", message); };
    try {
        return dispatch(parseCommandLine(argc, argv), context, runners);
    } catch (const UsageError& e) {
        error(e.what());
        say(stderr, "{}\n", named ? named->usageHint : kProgramUsageHint);
        return kExitUsage;
    } catch (const Interrupted&) {
        say(stderr, "vantorelle: interrupted\n");
        return interruptedExitCode();
    } catch (const Failure& e) {
        error(e.what());
    } catch (const refhost::HostFailure& e) {
        // Has to stand before std::exception, its base class, or this message would never be used.
        error(e.what());
    } catch (const std::bad_alloc&) {
        error("out of memory");
    } catch (const std::exception& e) {
        error(e.what());
    }
    // Reached from the handlers that only print; usage errors and interrupts have returned codes
    // of their own.
    return kExitFailure;
}

}  // namespace

int runMain(int argc, char** argv, const CommandRunners& runners, const char* impliedCommand) {
    returnLargeBlocksWhenFreed();
    RunContext context;
    context.programDir = programDirectory(argv[0]);
    std::vector<const char*> args(argv, argv + argc);
    // Goes in behind the program's name: {vantorelle-preview, a.exr} becomes {vantorelle-preview,
    // preview, a.exr}. The count passed on is therefore taken from args, not argc.
    if (impliedCommand) args.insert(args.begin() + 1, impliedCommand);
    return runCommand(static_cast<int>(args.size()), args.data(), context, runners);
}

}  // namespace vantorelle
