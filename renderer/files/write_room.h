// Whether a failed write ran out of room: no space left on the file's
// device, the disk quota used up, or the file size limit of the process
// (ulimit -f). Image libraries word these their own way ("could only write
// 962/8192 bytes"), or lose them; this names the cause.
#pragma once

#include <filesystem>
#include <string>

namespace vantorelle {

// `error` is errno as the failed write left it. Where it names no such
// cause, the file's size and its device's free space are looked at (call
// this before the file is removed). Empty when room is not the cause.
std::string roomProblem(const std::filesystem::path& file, int error);

}  // namespace vantorelle
