// The folder an output is written into, judged before anything renders.
#pragma once

#include <filesystem>

namespace vantorelle {

// Throws Failure when the output's folder (where its links lead) is missing
// or not writable, or the name, or that of the temporary written beside it,
// too long for it, or a folder of the output's name exists.
void checkOutputFolder(const std::filesystem::path& path);

}  // namespace vantorelle
