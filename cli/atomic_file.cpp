/*
 * Keeps a process-wide set of temporary paths, guarded by one mutex, so that unfinished files can
 * be deleted however the process ends. Constructing an AtomicFile enters its path in the set;
 * commit() or discard() takes it out, and the destructor discards if neither ran. A caller writes
 * to temporary(), then calls sync() and finally commit(), since commit() itself flushes nothing.
 */
#include "cli/atomic_file.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace vantorelle {
namespace fs = std::filesystem;

namespace {

// Never destroyed: the exit handler below may still need them.
std::mutex& tempMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<std::string>& tempFiles() {
    static auto* files = new std::set<std::string>;
    return *files;
}

// Some image libraries end the process themselves on a write error (the JPEG
// library calls exit()); the unfinished file must not stay behind then.
void removeTemporaryFilesAtExit() {
    // Only tries the lock: exit() may be called by a thread that already holds it, and waiting
    // here would then hang the exit.
    std::unique_lock lock(tempMutex(), std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (const auto& f : tempFiles()) {
        std::fprintf(stderr, "vantorelle: error: writing stopped; removed the unfinished file '%s'\n", f.c_str());
        ::unlink(f.c_str());
    }
    tempFiles().clear();
}
const bool kAtExitRegistered = [] { return std::atexit(removeTemporaryFilesAtExit) == 0; }();

// Sets apart several temporaries for one target within a process; the process id in the name does
// so between processes.
std::atomic<unsigned> temporariesNamed{0};

fs::path temporaryName(const fs::path& target, unsigned serial) {
    return target.parent_path() /
           fmt::format(".{}.{}-{}.tmp{}", target.filename().string(), ::getpid(), serial, target.extension().string());
}

fs::path temporaryBeside(const fs::path& target) { return temporaryName(target, temporariesNamed++); }

}  // namespace

// target_ is declared before temporary_, so it is already filled when the name is derived from it.
AtomicFile::AtomicFile(fs::path target) : target_(std::move(target)), temporary_(temporaryBeside(target_)) {
    std::lock_guard lock(tempMutex());
    tempFiles().insert(temporary_.string());
}

AtomicFile::~AtomicFile() {
    if (!done_) discard();
}

std::string AtomicFile::sync() const {
    const int fd = ::open(temporary_.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) {
        // Read before close(), which may overwrite errno.
        const std::string why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return why;
    }
    ::close(fd);
    return {};
}

void AtomicFile::discard() {
    std::lock_guard lock(tempMutex());
    ::unlink(temporary_.c_str());
    tempFiles().erase(temporary_.string());
    done_ = true;
}

std::string AtomicFile::commit() {
    // Under the lock, so that a forced exit never removes a temporary that
    // is being renamed.
    std::lock_guard lock(tempMutex());
    std::string why;
    // A failed rename unlinks here instead of calling discard(), which would lock the same
    // non-recursive mutex again.
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        why = std::strerror(errno);
        ::unlink(temporary_.c_str());
    }
    tempFiles().erase(temporary_.string());
    done_ = true;
    return why;
}

std::string nameLengthProblem(const fs::path& target) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) return {};  // no limit known
    const size_t name = target.filename().string().size();
    // Reads the counter without using up a serial. With process id 4321 and serial 0, out.png (7
    // bytes) becomes .out.png.4321-0.tmp.png (23 bytes), 16 longer, so a limit of 255 leaves 239
    // for the name.
    const size_t temporary = temporaryName(target, temporariesNamed.load()).filename().string().size();
    const auto max = static_cast<size_t>(limit);
    if (name > max)
        return fmt::format("the name is {} bytes long, more than the {} bytes names in '{}' may have", name, max,
                           folder.string());
    if (temporary > max)
        return fmt::format(
            "the name is {} bytes long and the temporary file written beside it first {} bytes longer, but names "
            "in '{}' may have at most {} bytes; use a name of at most {} bytes",
            name, temporary - name, folder.string(), max, max - (temporary - name));
    return {};
}

void removeTemporaryFiles() {
    std::lock_guard lock(tempMutex());
    for (const auto& f : tempFiles()) ::unlink(f.c_str());
    tempFiles().clear();
}

}  // namespace vantorelle
