/*
 * Finds the module file to use and loads it, turning problems on the way into a Failure that names
 * the path. programDirectory gives the base that helperDirectories and findHelper search from;
 * locateModule checks the chosen path, and loadModule then opens it.
 */
#include "renderer/module/module_file.h"

#include <fmt/format.h>

#include <system_error>

#include "renderer/base/errors.h"
#include "renderer/module/pipl.h"
#include "renderer/files/file_kind.h"

#ifndef VANTORELLE_HELPER_DIR
// Taken relative to the program's directory; a build may define its own.
#define VANTORELLE_HELPER_DIR "../lib/vantorelle"
#endif

namespace vantorelle {
namespace fs = std::filesystem;

fs::path programDirectory(const char* argv0) {
    std::error_code ec;
    fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    // Without /proc the directory comes from argv[0]; a bare program name has no parent, which
    // leaves an empty path.
    if (ec) dir = fs::path(argv0).parent_path();
    return dir;
}

std::vector<fs::path> helperDirectories(const fs::path& programDir) {
    // Normalised as text only: /opt/bin becomes /opt/lib/vantorelle with the default setting.
    return {programDir, (programDir / VANTORELLE_HELPER_DIR).lexically_normal()};
}

fs::path findHelper(const fs::path& programDir, const std::string& name) {
    const std::vector<fs::path> dirs = helperDirectories(programDir);
    for (const fs::path& dir : dirs) {
        std::error_code ec;
        // The error code keeps exists() from throwing, so a directory that cannot be examined
        // counts as not holding the file.
        if (fs::exists(dir / name, ec)) return dir / name;
    }
    // Found nowhere: the path beside the program is returned anyway, so callers must check it, and
    // locateModule's message can name it.
    return dirs.front() / name;
}

fs::path locateModule(const std::string& given, const fs::path& programDir) {
    fs::path path = given.empty() ? findHelper(programDir, kModuleFileName) : fs::path(given);
    // Any regular file goes on to the loader, which says what it is if not
    // a module; a named pipe or a device would have it wait or read for ever.
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw Failure(fmt::format("cannot load the module '{}': no such file{}", path.string(),
                                  given.empty() ? " (give one with --module PATH)" : ""));
    if (const std::string why = whyNotARegularFile(path); !why.empty())
        throw Failure(fmt::format("cannot load the module '{}': {}", path.string(), why));
    return path;
}

std::unique_ptr<refhost::Module> loadModule(const fs::path& path) {
    // Tested before loading, so that the user is told about the wrong platform and not given a
    // loader error.
    if (isWindowsModule(path))
        throw Failure(
            fmt::format("cannot load the module '{}': it is a Windows module, which 'vantorelle info' can "
                        "read but this system cannot load; give the Linux build, {}",
                        path.string(), kModuleFileName));
    try {
        return refhost::Module::load(path);
    } catch (const refhost::HostFailure& e) {
        throw Failure(fmt::format("cannot load the module '{}': {}", path.string(), e.what()));
    }
}

}  // namespace vantorelle
