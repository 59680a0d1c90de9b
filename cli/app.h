// The renderer's commands, runnable from main() or from a test.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "cli/errors.h"
#include "cli/options.h"

namespace vantorelle {

struct RunContext {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::filesystem::path programDir;             // where the default module is looked for
    const std::atomic<bool>* cancel = nullptr;    // set by Ctrl-C
};

// Throw UsageError, Failure or Interrupted; return 0 on success.
int runRender(const RenderOptions& options, const RunContext& context);
int runInfo(const InfoOptions& options, const RunContext& context);

// The whole program: signals, parsing, dispatch, messages and exit codes.
// `render` runs the render command (runRender, in cli/render_command.cpp);
// the start-up program (cli/startup_main.cpp) passes none, so that it
// links no image code.
using RenderCommand = int (*)(const RenderOptions&, const RunContext&);
int runMain(int argc, char** argv, RenderCommand render);

}  // namespace vantorelle
