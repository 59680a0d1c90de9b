// Fuzzes the image loader on arbitrary bytes, written to a file the loader
// reads as a user's download would be read. The file name's extension comes
// from the first byte, so every reader gets its turn. Invariants: the loader
// returns an image within the pixel limit or throws Failure with a message,
// nothing else; it never allocates without bound (the fuzzer's malloc limit
// turns an oversized allocation into a report); the header alone tells the
// same size, windows and channel layout as the whole read (a sequence is
// checked by its headers), and only EXR files have windows.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "renderer/base/errors.h"
#include "renderer/images/reader.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_image_load: %s\n", what);
    std::abort();
}

// A limit far below the default, so that a header within it still fits the
// fuzzer's memory.
constexpr int64_t kPixelLimit = int64_t{1} << 20;

std::filesystem::path scratchFile(const char* extension) {
    static const std::filesystem::path folder = [] {
        auto p = std::filesystem::temp_directory_path() / ("vant-fuzz-image-" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder / (std::string("input.") + extension);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1) return 0;
    static constexpr const char* kExtensions[] = {"png", "tif", "exr", "jpg", "bmp", "tga", "dpx", "hdr"};
    const char* extension = kExtensions[bytes[0] % 8];
    const std::filesystem::path path = scratchFile(extension);
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes + 1), static_cast<std::streamsize>(size - 1));
    }
    try {
        vantorelle::ImageFileInfo info;
        const refhost::Image image = vantorelle::readImage(path, kPixelLimit, &info);
        if (image.empty()) fail("an empty image was returned");
        if (int64_t{image.width()} * image.height() > kPixelLimit) fail("an image above the limit was read");
        if (image.width() != info.width || image.height() != info.height) fail("size differs from the header");
        const vantorelle::ImageFileInfo probed = vantorelle::probeImage(path, kPixelLimit);
        if (probed.width != info.width || probed.height != info.height || probed.windows != info.windows ||
            probed.hasAlpha != info.hasAlpha)
            fail("the header alone tells another image");
        if (info.formatName != "openexr" && !info.windows.plain(info.width, info.height))
            fail("windows from a format without them");
    } catch (const vantorelle::Failure& e) {
        if (std::string(e.what()).empty()) fail("refused without a message");
    }
    std::filesystem::remove(path);
    return 0;
}
