// The renderer's commands, runnable from main() or from a test.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "cli/options.h"

namespace vantorelle {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

struct RunContext {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::filesystem::path programDir;             // where the default module is looked for
    const std::atomic<bool>* cancel = nullptr;    // set by Ctrl-C
};

constexpr const char* kModuleFileName = "libqvvantorelle.so";

// Throw UsageError, Failure or Interrupted; return 0 on success.
int runRender(const RenderOptions& options, const RunContext& context);
int runInfo(const InfoOptions& options, const RunContext& context);

// The whole program: signals, parsing, dispatch, messages and exit codes.
int runMain(int argc, char** argv);

}  // namespace vantorelle
