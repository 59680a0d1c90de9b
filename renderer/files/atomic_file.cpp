#include "renderer/files/atomic_file.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "renderer/base/errors.h"
#include "renderer/files/temporary_names.h"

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
// library calls exit()); the unfinished file must not stay behind then. It
// is removed before the message, which may not get through.
void removeTemporaryFilesAtExit() {
    std::unique_lock lock(tempMutex(), std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (const auto& f : tempFiles()) {
        ::unlink(f.c_str());
        std::fprintf(stderr, "vantorelle: error: writing stopped; removed the unfinished file '%s'\n", f.c_str());
    }
    tempFiles().clear();
}
const bool kAtExitRegistered = [] { return std::atexit(removeTemporaryFilesAtExit) == 0; }();

// Symbolic links followed before the chain counts as a loop, as the system's
// own limit.
constexpr int kMaxLinks = 40;

// Stale temporaries by folder, then by the name of their target. A folder is
// read once per process, when the first of its files is written: a sequence
// of many frames in one folder reads it once, not once per frame.
std::map<fs::path, std::map<std::string, std::vector<std::string>>>& staleFound() {
    static auto* found = new std::map<fs::path, std::map<std::string, std::vector<std::string>>>;
    return *found;
}

// Left by a run that no longer exists: its process has ended, or it carries
// this process's number (a process of an earlier boot, or of another
// container) without being one this process registered. Under tempMutex().
bool isStale(const fs::path& path, pid_t writer) {
    if (writer == ::getpid()) return !tempFiles().count(path.string());
    return processEnded(writer);
}

// Removes the stale temporaries of `target`. Under tempMutex().
void removeStaleTemporaries(const fs::path& target) {
    const fs::path dir = target.parent_path();  // as the temporaries' names are made
    auto [entry, first] = staleFound().try_emplace(dir);
    auto& byTarget = entry->second;
    if (first) {
        std::error_code ec;
        for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (const auto owner = temporaryOwner(name); owner && isStale(dir / name, owner->writer))
                byTarget[owner->targetName].push_back(name);
        }
    }
    const auto found = byTarget.find(target.filename().string());
    if (found == byTarget.end()) return;
    for (const std::string& name : found->second) {
        const auto owner = temporaryOwner(name);
        if (owner && isStale(dir / name, owner->writer)) ::unlink((dir / name).c_str());
    }
    byTarget.erase(found);
}

std::atomic<unsigned> temporariesNamed{0};

fs::path temporaryBeside(const fs::path& target, const fs::path& given) {
    return target.parent_path() /
           temporaryName(target.filename().string(), ::getpid(), temporariesNamed++, given.extension().string());
}

// The mode, owner and group of `replaced` for the temporary open as `fd`,
// as far as the process may set them: only root may give a file to another
// user, and a user may give one only to a group of their own. Group bits
// that would apply to another group than the file's are dropped.
void takeAccessOf(int fd, const struct stat& replaced) {
    mode_t mode = replaced.st_mode & 07777;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != replaced.st_uid || now.st_gid != replaced.st_gid)) {
        if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0)
            mode &= ~mode_t{070};
    }
    // Done last: a change of owner clears the set-user and set-group bits.
    [[maybe_unused]] const int changed = ::fchmod(fd, mode);
}

}  // namespace

fs::path finalTarget(const fs::path& path) {
    fs::path at = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) return at;
        const fs::path to = fs::read_symlink(at, ec);
        if (ec) return at;
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    throw Failure(fmt::format("cannot write '{}': too many levels of symbolic links", path.string()));
}

AtomicFile::AtomicFile(const fs::path& target) : target_(finalTarget(target)) {
    std::lock_guard lock(tempMutex());
    // Before this temporary is registered: a stale one may have its name.
    removeStaleTemporaries(target_);
    temporary_ = temporaryBeside(target_, target);
    tempFiles().insert(temporary_.string());
}

AtomicFile::~AtomicFile() {
    if (!done_) discard();
}

std::string AtomicFile::create() {
    std::error_code ec;
    const bool replaces = fs::exists(target_, ec);
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replaces ? 0600 : 0666);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return {};
}

std::string AtomicFile::sync() const {
    const int fd = ::open(temporary_.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) {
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
    struct stat replaced {};
    if (::stat(target_.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        const int fd = ::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            takeAccessOf(fd, replaced);
            ::close(fd);
        }
    }
    std::string why;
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
    const size_t temporary =
        temporaryName(target.filename().string(), ::getpid(), temporariesNamed.load(), target.extension().string())
            .size();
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
