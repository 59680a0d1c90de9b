// Where the effect module is found and how it is loaded: one rule for
// render, info and the preview.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "refhost/refhost.h"

namespace vantorelle {

// The module looked for beside the program when none is given.
constexpr const char* kModuleFileName = "libqvvantorelle.so";
// The renderer the start-up program runs.
constexpr const char* kImagesProgramName = "vantorelle-images";

// The folder of the running program: where /proc/self/exe points, or the
// folder of argv[0] where that cannot be read.
std::filesystem::path programDirectory(const char* argv0);

// Where the programs look for the files they run or load beside them (the
// renderer, the module), in this order: the program's own folder (the build
// tree, where everything lands in bin/), then the installed tree's folder
// for them relative to it, ../lib/vantorelle (bin/vantorelle beside
// lib/vantorelle/vantorelle-images and lib/vantorelle/libqvvantorelle.so).
std::vector<std::filesystem::path> helperDirectories(const std::filesystem::path& programDir);

// `name` in the first of helperDirectories(programDir) that has it; the
// first folder's when none has it, for the message that it is missing.
std::filesystem::path findHelper(const std::filesystem::path& programDir, const std::string& name);

// The module file to load: `given`, or kModuleFileName found by findHelper
// when `given` is empty. Throws Failure when nothing exists there or it is
// not a regular file.
std::filesystem::path locateModule(const std::string& given, const std::filesystem::path& programDir);

// Throws Failure naming the file and what is wrong with it.
std::unique_ptr<refhost::Module> loadModule(const std::filesystem::path& path);

}  // namespace vantorelle
