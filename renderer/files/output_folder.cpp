/*
 * Runs its checks from the folder to the name and throws Failure at the first that does not hold,
 * creating nothing on the way.
 */
#include "renderer/files/output_folder.h"

#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "renderer/base/errors.h"
#include "renderer/files/atomic_file.h"

namespace vantorelle {
namespace fs = std::filesystem;

void checkOutputFolder(const fs::path& path) {
    // Where a link leads: the file replaced is there, and its temporary.
    fs::path folder = finalTarget(path).parent_path();
    // A bare name such as out.exr has an empty parent path, which stands for the current folder.
    if (folder.empty()) folder = ".";
    std::error_code ec;
    auto status = fs::status(folder, ec);
    if (ec || !fs::exists(status))
        throw Failure(fmt::format("cannot write '{}': the folder '{}' does not exist", path.string(), folder.string()));
    if (!fs::is_directory(status))
        throw Failure(fmt::format("cannot write '{}': '{}' is not a folder", path.string(), folder.string()));
    // Adding or renaming an entry in a folder takes both the write and the search permission on
    // it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw Failure(fmt::format("cannot write '{}': the folder '{}' is not writable ({})", path.string(),
                                  folder.string(), std::strerror(errno)));
    if (const std::string why = nameLengthProblem(path); !why.empty())
        throw Failure(fmt::format("cannot write '{}': {}", path.string(), why));
    // An output that does not exist yet is no folder and passes; a link to a folder is followed
    // and refused.
    if (fs::is_directory(fs::status(path, ec)))
        throw Failure(fmt::format("cannot write '{}': a folder of that name exists", path.string()));
}

}  // namespace vantorelle
