/*
 * Carries an image writer's reads, writes and seeks to a file descriptor, and keeps the reason of
 * the first failure. The sequential read() and write() go through pread() and pwrite() at m_pos,
 * then move it on by the bytes that got through. Once problem_ is set, pwrite() takes nothing
 * more. The result is known only from finish(), to be called after the writer's last byte.
 */
#include "renderer/files/checked_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantorelle {

CheckedOutput::CheckedOutput(const std::filesystem::path& path) : IOProxy(path.string(), Write) {
    // There is no O_CREAT, so the file must exist already; reading is allowed too because read()
    // and pread() share this descriptor.
    fd_ = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) {
        errno_ = errno;
        problem_ = std::string("cannot open the file (") + std::strerror(errno_) + ")";
        m_mode = Closed;
    }
}

CheckedOutput::~CheckedOutput() {
    if (fd_ >= 0) ::close(fd_);
}

void CheckedOutput::close() {}  // the file is closed by finish(), once checked

bool CheckedOutput::seek(int64_t offset) {
    if (offset < 0) return false;
    m_pos = offset;
    return true;
}

size_t CheckedOutput::read(void* buf, size_t size) {
    const size_t n = pread(buf, size, m_pos);
    m_pos += static_cast<int64_t>(n);
    return n;
}

size_t CheckedOutput::write(const void* buf, size_t size) {
    const size_t n = pwrite(buf, size, m_pos);
    m_pos += static_cast<int64_t>(n);
    return n;
}

size_t CheckedOutput::pread(void* buf, size_t size, int64_t offset) {
    if (fd_ < 0) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd_, static_cast<char*>(buf) + done, size - done, offset + static_cast<int64_t>(done));
        // Interrupted by a signal before anything was read: the same piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t CheckedOutput::pwrite(const void* buf, size_t size, int64_t offset) {
    if (fd_ < 0 || !problem_.empty()) return 0;  // after a failure nothing more is written
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pwrite(fd_, static_cast<const char*>(buf) + done, size - done, offset + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes 0 bytes sets no errno, so it is recorded as a full device.
            errno_ = n < 0 ? errno : ENOSPC;
            problem_ = std::string("a write failed (") + std::strerror(errno_) + ")";
            break;
        }
        done += static_cast<size_t>(n);
    }
    // A writer may go back to fill in a header: 100 bytes at 0, then 8 at 4, leave end_ at 100.
    end_ = std::max(end_, offset + static_cast<int64_t>(done));
    return done;
}

std::string CheckedOutput::finish() {
    if (fd_ >= 0) {
        struct stat st {};
        if (problem_.empty() && (::fstat(fd_, &st) != 0 || st.st_size != end_))
            problem_ = "the written file is not as long as what was written to it";
        // Closing can be the first to report a delayed write error; a reason found earlier is
        // kept.
        if (::close(fd_) != 0 && problem_.empty()) {
            errno_ = errno;
            problem_ = std::string("closing the file failed (") + std::strerror(errno_) + ")";
        }
        // Keeps the destructor, or a second finish(), from closing the descriptor again.
        fd_ = -1;
    }
    m_mode = Closed;
    return problem_;
}

}  // namespace vantorelle
