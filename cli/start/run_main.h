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
    std::filesystem::path programDir;           // where the default module is looked for
    const std::atomic<bool>* cancel = nullptr;  // set by Ctrl-C
};

// Throw UsageError, Failure or Interrupted; return 0 on success.
int runRender(const RenderOptions& options, const RunContext& context);
// `describe` tells of a file that is not a module (the renderer's: a
// movie's or an image file's details); it returns false for a file it does not know.
using DescribeCommand = bool (*)(const std::string& path, std::FILE* out);
int runInfo(const InfoOptions& options, const RunContext& context, DescribeCommand describe = nullptr);

// What a program can run besides help and the info of a module. The
// start-up program (cli/start/startup_main.cpp) gives none, so that it links
// no image code; the renderer gives runRender (cli/start/render_command.cpp),
// the preview and describeMediaFile.
using RenderCommand = int (*)(const RenderOptions&, const RunContext&);
using PreviewCommand = int (*)(const PreviewRequest&, const RunContext&);
struct CommandRunners {
    RenderCommand render = nullptr;
    PreviewCommand preview = nullptr;
    DescribeCommand describe = nullptr;
};

// The whole program, for every command: signals, parsing, dispatch, messages
// and exit codes. `impliedCommand` is the command a program of its own runs
// (vantorelle-preview: "preview"), as if it stood after the program's name.
int runMain(int argc, char** argv, const CommandRunners& runners, const char* impliedCommand = nullptr);

// The renderer's `describe`: a movie's frames, rate, timecode, size, codec,
// colour and audio; an image file's or a sequence's size, windows, channels,
// data type, compression, attributes and frames (renderer/images/
// image_description.h) (cli/start/render_command.cpp).
bool describeMediaFile(const std::string& path, std::FILE* out);

}  // namespace vantorelle
