/*
 * Judges a path by its status alone, without opening it, and words the result for a message.
 */
#include "renderer/files/file_kind.h"

#include <system_error>

namespace vantorelle {
namespace fs = std::filesystem;

std::string whyNotARegularFile(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);  // through symbolic links
    // A missing file, or a path that runs through something that is not a folder, goes on to the
    // switch as not_found; other errors end here.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        if (ec == std::errc::too_many_symbolic_link_levels) return "it is a loop of symbolic links";
        if (ec == std::errc::permission_denied) return "permission denied (a folder on the way cannot be searched)";
        return ec.message();
    }
    switch (ec ? fs::file_type::not_found : status.type()) {
        case fs::file_type::regular: return {};
        case fs::file_type::not_found:
        case fs::file_type::none: {
            // The status above followed the links, so a link to nothing arrives here as well.
            // Looking at the link itself tells the two apart, and lets the message name where it
            // points.
            std::error_code linkEc;
            if (fs::is_symlink(fs::symlink_status(path, linkEc)))
                return "no such file (a symbolic link to '" + fs::read_symlink(path, linkEc).string() +
                       "', which does not exist)";
            return "no such file";
        }
        case fs::file_type::directory: return "it is a folder";
        case fs::file_type::fifo: return "it is a named pipe (FIFO), not a regular file";
        case fs::file_type::character: return "it is a character device, not a regular file";
        case fs::file_type::block: return "it is a block device, not a regular file";
        case fs::file_type::socket: return "it is a socket, not a regular file";
        // Reached for kinds the system cannot tell or that have no case of their own.
        default: return "it is not a regular file";
    }
}

}  // namespace vantorelle
