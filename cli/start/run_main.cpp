#include "cli/start/run_main.h"

#include <fmt/format.h>

#include <new>

#include "renderer/base/console.h"
#include "renderer/schedule/frame_stats.h"
#include "cli/command_line/info.h"
#include "renderer/module/module_file.h"
#include "renderer/module/pipl.h"
#include "renderer/schedule/progress.h"
#include "cli/start/render_interrupt.h"
#include "renderer/job/plan.h"
#include "renderer/base/system_memory.h"
#include "refhost/refhost.h"

namespace vantorelle {
namespace fs = std::filesystem;

int runInfo(const InfoOptions& options, const RunContext& context, DescribeCommand describe) {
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

int runMain(int argc, char** argv, RenderCommand render, DescribeCommand describe) {
    returnLargeBlocksWhenFreed();
    RunContext context;
    context.cancel = watchRenderInterrupts();  // before any other thread exists
    context.programDir = programDirectory(argv[0]);

    auto error = [&](const std::string& message) { say(stderr, "vantorelle: error: {}\n", message); };
    try {
        const ParsedCommand command = parseCommandLine(argc, argv);
        switch (command.kind) {
            case ParsedCommand::Help:
            case ParsedCommand::Version:
                fmt::print("{}", command.text);
                return kExitOk;
            case ParsedCommand::Info:
                return runInfo(command.info, context, describe);
            case ParsedCommand::Render:
                if (!render) throw Failure("this program does not render; run the renderer itself");
                return render(command.render, context);
        }
    } catch (const UsageError& e) {
        error(e.what());
        say(stderr, "Run 'vantorelle --help' or 'vantorelle render --help' for the options.\n");
        return kExitUsage;
    } catch (const Interrupted&) {
        say(stderr, "vantorelle: interrupted\n");
        return interruptedExitCode();
    } catch (const Failure& e) {
        error(e.what());
    } catch (const refhost::HostFailure& e) {
        error(e.what());
    } catch (const std::bad_alloc&) {
        error("out of memory");
    } catch (const std::exception& e) {
        error(e.what());
    }
    return kExitFailure;
}

}  // namespace vantorelle
