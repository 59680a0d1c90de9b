/*
 * Turns the command line into PreviewOptions, runs the preview and maps the way it ends to an exit
 * code. Parser errors are rethrown as UsageError, so bad syntax and bad values share one message
 * and one exit code.
 */
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <exception>

#include "renderer/base/errors.h"
#include "renderer/module/module_file.h"
#include "preview/preview.h"
#include "renderer/base/system_memory.h"
#include "renderer/request/values.h"

namespace vantorelle {

int previewMain(int argc, char** argv) {
    returnLargeBlocksWhenFreed();
    CLI::App app{"Opens a page on this computer (loopback only) where the knots are dragged over the image and the "
                 "controls tuned; the page offers the render command line for the frame it shows.",
                 "vantorelle preview"};
    PreviewOptions options;
    // Taken as text so that parseInteger can check the range and name the option; empty text
    // leaves the default in options.
    std::string portText, threadsText;
    app.add_option("INPUT", options.input, "Input image; omit it for the built-in 1920x1080 test card");
    app.add_option("--port", portText, "Port on 127.0.0.1 and ::1 (default: any free port)")->type_name("N");
    app.add_option("--module", options.modulePath, "Effect module to load (default: beside this program)")
        ->type_name("PATH");
    app.add_option("--threads", threadsText, "Render threads (default: all cores)")->type_name("N");

    options.programDir = programDirectory(argv[0]);
    try {
        try {
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp&) {
            // In CLI11 CallForHelp is itself a ParseError, so it has to be caught first, or --help
            // would end as a usage error.
            fmt::print("{}", app.help());
            return kExitOk;
        } catch (const CLI::ParseError& e) {
            throw UsageError(e.what());
        }
        if (!portText.empty()) options.port = static_cast<int>(parseInteger(portText, "--port", 0, 65535));
        if (!threadsText.empty()) options.threads = static_cast<int>(parseInteger(threadsText, "--threads", 0, 1024));
        return runPreview(options);
    } catch (const UsageError& e) {
        fmt::print(stderr, "vantorelle: error: {}\nRun 'vantorelle preview --help' for the options.\n", e.what());
        return kExitUsage;
    } catch (const std::exception& e) {
        // A module, input or port that cannot be had ends here, without the hint at --help.
        fmt::print(stderr, "vantorelle: error: {}\n", e.what());
        return kExitFailure;
    }
}

}  // namespace vantorelle
