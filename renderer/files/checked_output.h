// The file an image library's writer writes into, through a proxy that
// sees every byte: a write the system refuses (a full disk, the quota, the
// file size limit) is recorded here even where the library's own report of
// it is lost, and the file's size is checked against what was written.
#pragma once

#include <OpenImageIO/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace vantorelle {

class CheckedOutput final : public OIIO::Filesystem::IOProxy {
public:
    // Opens the existing file `path` for writing, emptied.
    explicit CheckedOutput(const std::filesystem::path& path);
    ~CheckedOutput() override;
    CheckedOutput(const CheckedOutput&) = delete;
    CheckedOutput& operator=(const CheckedOutput&) = delete;

    const char* proxytype() const override { return "checked file"; }
    void close() override;
    bool seek(int64_t offset) override;
    size_t read(void* buf, size_t size) override;
    size_t write(const void* buf, size_t size) override;
    size_t pread(void* buf, size_t size, int64_t offset) override;
    size_t pwrite(const void* buf, size_t size, int64_t offset) override;
    size_t size() const override { return static_cast<size_t>(end_); }

    // Closes the file and checks it: empty when every write took all its
    // bytes and the file is as long as the furthest byte written; else why
    // not, with errno() the system's reason.
    std::string finish();
    int error() const { return errno_; }

private:
    int fd_ = -1;
    int64_t end_ = 0;  // one past the furthest byte written
    int errno_ = 0;
    std::string problem_;
};

}  // namespace vantorelle
