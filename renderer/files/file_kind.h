// What the renderer reads (images, modules) must be a regular file: opening
// a named pipe waits for a writer for ever, and a device such as /dev/zero
// never ends. Such paths are refused by their kind, before anything opens
// them.
#pragma once

#include <filesystem>
#include <string>

namespace vantorelle {

// Why `path` cannot be read as a file, for a message: "no such file", "it
// is a folder", "it is a named pipe (FIFO), not a regular file", "it is a
// loop of symbolic links", ...; empty for a regular file or a symbolic link
// to one.
std::string whyNotARegularFile(const std::filesystem::path& path);

}  // namespace vantorelle
