/*
 * Encodes an image as PNG straight into a file that already exists. The encoder pulls rows through
 * pngRows, which converts them to the file's layout, and pushes finished bytes into a sink that
 * writes them to the descriptor. The sink and the later steps share one result, in which the first
 * problem recorded is kept.
 */
#include "renderer/images/png/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "renderer/images/png/encoder.h"
#include "renderer/images/png/metadata.h"

namespace vantorelle {

void pngRows(const refhost::Image& image, const FileLayout& layout, int y0, int y1, uint8_t* out) {
    StripConverter strips(image, layout, 1);  // the encoder's threads convert a segment each
    const void* rows = strips.convert(y0, y1);
    const size_t samples = static_cast<size_t>(image.width()) * layout.channels * static_cast<size_t>(y1 - y0);
    if (layout.pixel == FilePixel::U8) {
        std::memcpy(out, rows, samples);
        return;
    }
    // PNG stores 16-bit samples high byte first, so 0x1234 goes out as 0x12, 0x34 whatever the
    // host's byte order.
    const auto* s = static_cast<const uint16_t*>(rows);
    for (size_t i = 0; i < samples; ++i) {
        out[2 * i] = static_cast<uint8_t>(s[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(s[i]);
    }
}

PngFileResult writePngFile(const std::filesystem::path& path, const refhost::Image& image, const FileLayout& layout,
                           const OIIO::ImageSpec& spec, int threads, const std::atomic<bool>* cancel) {
    PngFileResult result;
    // Without O_CREAT a missing path is an error, not a new file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        result.problem = std::string("cannot open the file (") + std::strerror(errno) + ")";
        return result;
    }
    uint64_t written = 0;
    auto sink = [&](const uint8_t* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write of zero bytes sets no errno, so it is reported as a full disk.
                result.error = n < 0 ? errno : ENOSPC;
                result.problem = std::string("a write failed (") + std::strerror(result.error) + ")";
                return false;
            }
            // A write may take only part of the data; the loop goes on with the rest.
            data += n, size -= static_cast<size_t>(n), written += static_cast<uint64_t>(n);
        }
        return true;
    };
    PngLayout png;
    png.width = image.width();
    png.height = image.height();
    png.channels = layout.channels;
    png.bits = layout.pixel == FilePixel::U8 ? 8 : 16;
    PngSettings settings;
    settings.level = pngLevelFor(spec);
    settings.threads = threads;
    settings.chunks = pngChunksFor(spec);
    bool ok = false;
    try {
        ok = encodePng(
            png, [&](int y0, int y1, uint8_t* out) { pngRows(image, layout, y0, y1, out); }, settings, sink, cancel);
    } catch (const std::exception& e) {
        // A write error noted by the sink says more than the exception, so it stays.
        if (result.problem.empty()) result.problem = e.what();
    }
    // The size has to be taken while the descriptor is still open.
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    if (::close(fd) != 0 && ok && result.problem.empty()) {
        result.error = errno;
        result.problem = std::string("closing the file failed (") + std::strerror(errno) + ")";
    }
    // The encoder returned false though no write failed: either `cancel` was set or the cause is
    // unknown.
    if (!ok && result.problem.empty()) {
        result.cancelled = cancel && cancel->load();
        if (!result.cancelled) result.problem = "the encoder failed";
        return result;
    }
    if (result.problem.empty() && (!statted || static_cast<uint64_t>(st.st_size) != written))
        result.problem = "the written file is shorter than what was written to it";
    return result;
}

}  // namespace vantorelle
