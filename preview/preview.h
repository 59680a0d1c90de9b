// `vantorelle preview [INPUT] [--port N]`: a page on the loopback address
// where the knots are dragged over the image and the controls tuned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "renderer/request/options.h"

namespace vantorelle {

struct PreviewOptions {
    std::string input;                 // empty: the built-in test card
    int port = 0;                      // 0: any free port
    std::string modulePath;            // empty: beside the program
    std::filesystem::path programDir;  // where the default module is looked for
    int threads = 0;                   // 0: all cores
    int64_t maxImagePixels = kDefaultMaxImagePixels;
};

// Serves until a stop signal (Ctrl-C, SIGTERM, ...: renderer/base/stop_signals.h),
// then returns 0. Throws Failure (renderer/base/errors.h) when the module, the input or
// the port cannot be had, UsageError for a bad option value.
int runPreview(const PreviewOptions& options);

// `vantorelle preview ...` from its own arguments (argv[0] is the command
// name): parses them, runs the preview, prints errors; returns the exit code
// (0, 2 for a usage error, 1 for any other failure).
int previewMain(int argc, char** argv);

// Hands `visit` the command line previewMain parses (for the manual page and
// the shell completion made from it).
void visitPreviewCommandLine(const std::function<void(const CLI::App&)>& visit);

}  // namespace vantorelle
