// Where the effect module is found and how it is loaded: one rule for
// render, info and the preview.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "refhost/refhost.h"

namespace vantorelle {

// The module looked for beside the program when none is given.
constexpr const char* kModuleFileName = "libqvvantorelle.so";

// The folder of the running program: where /proc/self/exe points, or the
// folder of argv[0] where that cannot be read.
std::filesystem::path programDirectory(const char* argv0);

// The module file to load: `given`, or kModuleFileName in programDir when
// `given` is empty. Throws Failure when nothing exists there or it is not a
// regular file.
std::filesystem::path locateModule(const std::string& given, const std::filesystem::path& programDir);

// Throws Failure naming the file and what is wrong with it.
std::unique_ptr<refhost::Module> loadModule(const std::filesystem::path& path);

}  // namespace vantorelle
