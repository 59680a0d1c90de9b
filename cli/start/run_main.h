// The renderer's commands, runnable from main() or from a test.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "renderer/base/errors.h"
#include "renderer/request/options.h"

namespace vantorelle {

struct RunContext {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::filesystem::path programDir;             // where the default module is looked for
    const std::atomic<bool>* cancel = nullptr;    // set by Ctrl-C
};

// Throw UsageError, Failure or Interrupted; return 0 on success.
int runRender(const RenderOptions& options, const RunContext& context);
// `describe` tells of a file that is not a module (the renderer's: a
// movie's details); it returns false for a file it does not know.
using DescribeCommand = bool (*)(const std::string& path, std::FILE* out);
int runInfo(const InfoOptions& options, const RunContext& context, DescribeCommand describe = nullptr);

// The whole program: signals, parsing, dispatch, messages and exit codes.
// `render` runs the render command (runRender, in cli/start/render_command.cpp);
// the start-up program (cli/start/startup_main.cpp) passes none, so that it
// links no image code, and no movie code for `describe`.
using RenderCommand = int (*)(const RenderOptions&, const RunContext&);
int runMain(int argc, char** argv, RenderCommand render, DescribeCommand describe = nullptr);

// The renderer's `describe`: a movie's frames, rate, timecode, size, codec,
// colour and audio (cli/start/render_command.cpp).
bool describeMovieFile(const std::string& path, std::FILE* out);

}  // namespace vantorelle
