// Fuzzes the movie reader on arbitrary bytes (at most 64 KiB), written to a
// file whose extension comes from the first byte. Invariants: opening gives
// a movie of at least one frame within the pixel limit, or throws Failure
// with a message; its first, middle and last frames (three at most, so that
// one input costs little time) read at the movie's size or throw Failure.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "renderer/base/errors.h"
#include "renderer/movies/reader.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_movie_load: %s\n", what);
    std::abort();
}

constexpr int64_t kPixelLimit = int64_t{1} << 20;
constexpr size_t kMaxBytes = 64 * 1024;

std::filesystem::path scratchFile(const char* extension) {
    static const std::filesystem::path folder = [] {
        auto p = std::filesystem::temp_directory_path() / ("vant-fuzz-movie-" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder / (std::string("input.") + extension);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1 || size > kMaxBytes) return 0;
    static constexpr const char* kExtensions[] = {"mov", "mp4", "mkv", "avi", "mxf"};
    const char* extension = kExtensions[bytes[0] % 5];
    const std::filesystem::path path = scratchFile(extension);
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes + 1), static_cast<std::streamsize>(size - 1));
    }
    try {
        vantorelle::movies::MovieReader reader(path, kPixelLimit);
        const auto& info = reader.info();
        if (info.frames < 1) fail("a movie of no frames was opened");
        if (int64_t{info.width} * info.height > kPixelLimit) fail("a movie above the limit was opened");
        for (int frame : {1, (info.frames + 1) / 2, info.frames}) {
            try {
                const refhost::Image image = reader.read(frame, refhost::Depth::U16);
                if (image.width() != info.width || image.height() != info.height) fail("a frame of another size");
            } catch (const vantorelle::Failure& e) {
                if (std::string(e.what()).empty()) fail("refused without a message");
            }
        }
    } catch (const vantorelle::Failure& e) {
        if (std::string(e.what()).empty()) fail("refused without a message");
    }
    std::filesystem::remove(path);
    return 0;
}
