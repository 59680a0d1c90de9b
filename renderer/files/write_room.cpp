/*
 * Looks for the cause of a failed write first in errno, then in the file's size against the
 * process's limit, and last in the free blocks of its device.
 */
#include "renderer/files/write_room.h"

#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace vantorelle {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNoSpace = "no space left on the device";

// The process's file size limit in bytes, if it has one.
std::optional<uintmax_t> fileSizeLimit() {
    rlimit limit{};
    // The soft limit, rlim_cur, is the one the system enforces.
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<uintmax_t>(limit.rlim_cur);
}

std::string fileSizeLimitText(uintmax_t bytes) {
    return fmt::format("the file size limit (ulimit -f) of {} bytes was reached", bytes);
}

bool deviceFull(const fs::path& file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    struct statvfs device {};
    // A device that cannot be asked counts as not full, so no cause is claimed without evidence.
    if (::statvfs(folder.c_str(), &device) != 0) return false;
    // The blocks kept for the superuser are free to it.
    return (::geteuid() == 0 ? device.f_bfree : device.f_bavail) == 0;
}

}  // namespace

std::string roomProblem(const fs::path& file, int error) {
    switch (error) {
        case ENOSPC: return kNoSpace;
        case EDQUOT: return "the disk quota is used up";
        case EFBIG:
            // EFBIG can come from the process's limit or from the file system's own; the process's
            // is named whenever one is set.
            if (const auto limit = fileSizeLimit()) return fileSizeLimitText(*limit);
            return "the file is larger than its file system takes";
        default: break;
    }
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    // When file_size() fails it returns the largest value, which would reach any limit, so ec is
    // checked before the size is compared.
    if (const auto limit = fileSizeLimit(); limit && !ec && size >= *limit) return fileSizeLimitText(*limit);
    if (deviceFull(file)) return kNoSpace;
    return {};
}

}  // namespace vantorelle
