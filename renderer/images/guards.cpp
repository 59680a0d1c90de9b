#include "renderer/images/guards.h"

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfVersion.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "renderer/files/file_kind.h"
#include "renderer/base/errors.h"
#include "renderer/base/limits.h"

namespace vantorelle {
namespace fs = std::filesystem;

void checkReadable(const fs::path& path) {
    if (const std::string why = whyNotARegularFile(path); !why.empty())
        throw Failure(fmt::format("cannot read '{}': {}", path.string(), why));
    std::error_code ec;
    std::ifstream probe(path, std::ios::binary);
    if (!probe) throw Failure(fmt::format("cannot read '{}': {}", path.string(), std::strerror(errno)));
    if (fs::file_size(path, ec) == 0 && !ec)
        throw Failure(fmt::format("cannot read '{}': the file is empty", path.string()));
}

void checkClaimedSize(const fs::path& path, int64_t width, int64_t height, int64_t maxPixels) {
    if (width <= 0 || height <= 0) throw Failure(fmt::format("cannot read '{}': it holds no pixels", path.string()));
    if (width > kMaxImageSide || height > kMaxImageSide)
        throw Failure(fmt::format("'{}' is {} x {}: the largest side the effect can address is {} pixels",
                                  path.string(), width, height, kMaxImageSide));
    const int64_t pixels = width * height;
    if (pixels > maxPixels)
        throw Failure(
            fmt::format("'{}' is {} x {} = {} pixels, more than the limit of {}; raise it with "
                        "--max-image-pixels",
                        path.string(), width, height, pixels, maxPixels));
}

void checkOpenedSize(const fs::path& path, const OIIO::ImageSpec& spec, int64_t maxPixels) {
    if (spec.nchannels <= 0) throw Failure(fmt::format("cannot read '{}': it holds no pixels", path.string()));
    checkClaimedSize(path, spec.width, spec.height, maxPixels);
    // Volumes and deep images have more than one value per channel and pixel.
    if (spec.depth > 1)
        throw Failure(fmt::format("cannot read '{}': it is a volume of {} slices; only flat images can be read",
                                  path.string(), spec.depth));
    if (spec.deep)
        throw Failure(
            fmt::format("cannot read '{}': it holds deep samples; only flat images can be read", path.string()));
}

// OpenEXR sizes its line buffers from the header's data window while the
// file is being opened, so a damaged header could ask for gigabytes before
// the size is judged. The first part's header is read here first, by the
// library's own header reader (which allocates nothing from the window, and
// reads every attribute as the opening will), and judged. A header it cannot
// read is left to the opening to report.
void checkExrHeader(const fs::path& path, int64_t maxPixels) {
    std::ifstream file(path, std::ios::binary);
    unsigned char start[8] = {};
    if (!file.read(reinterpret_cast<char*>(start), 8) || !Imf::isImfMagic(reinterpret_cast<const char*>(start))) return;
    int version = static_cast<int>(uint32_t{start[4]} | uint32_t{start[5]} << 8 | uint32_t{start[6]} << 16 |
                                   uint32_t{start[7]} << 24);
    Imath::Box2i window;
    try {
        Imf::StdIFStream stream(file, path.c_str());  // reads on from the version field
        Imf::Header header;
        header.readFrom(stream, version);
        window = header.dataWindow();
    } catch (const std::exception&) {
        return;
    }
    checkClaimedSize(path, int64_t{window.max.x} - window.min.x + 1, int64_t{window.max.y} - window.min.y + 1,
                     maxPixels);
}

// JPEG files are handed to the library without their metadata segments
// (Exif, XMP, IPTC, comments, profiles: every APPn but APP0 and APP14, and
// COM): the renderer uses none of them, and the library's decoders for them
// read past the end of a damaged segment. APP0 (JFIF) and APP14 (the
// colour-transform segment) stay, as they tell the decoder how colour is
// stored. The walk finds markers as the decoder does, skipping stray bytes
// between segments, and stops at the first scan, after which the header is
// not read again.
// Returns an empty vector when the file is not a JPEG.
std::vector<unsigned char> jpegWithoutMetadata(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char start[2] = {};
    if (!file.read(reinterpret_cast<char*>(start), 2) || start[0] != 0xff || start[1] != 0xd8) return {};
    file.seekg(0);
    const std::vector<unsigned char> in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> out(in.begin(), in.begin() + 2);
    auto keep = [&](size_t from, size_t to) {
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(from),
                   in.begin() + static_cast<std::ptrdiff_t>(to));
    };
    size_t at = 2;
    while (at < in.size()) {
        size_t code = at;
        while (code < in.size() && in[code] != 0xff) ++code;  // stray bytes, dropped as the decoder drops them
        while (code < in.size() && in[code] == 0xff) ++code;  // fill bytes
        if (code >= in.size()) break;
        const unsigned char marker = in[code];
        if (marker == 0x00) {  // a stuffed zero is no marker
            at = code + 1;
            continue;
        }
        const size_t begin = code - 1;
        if (marker == 0xda) {  // start of scan: the rest is image data
            keep(begin, in.size());
            break;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd9)) {  // markers without a segment
            keep(begin, code + 1);
            at = code + 1;
            continue;
        }
        const bool metadata = (marker >= 0xe1 && marker <= 0xef && marker != 0xee) || marker == 0xfe;
        const size_t length = code + 2 < in.size() ? (size_t{in[code + 1]} << 8 | in[code + 2]) : 0;
        const size_t end = code + 1 + length;
        if (length < 2 || end > in.size()) {
            // A damaged length: the decoder stops here; a metadata segment
            // is not passed on even then.
            if (!metadata) keep(begin, in.size());
            break;
        }
        if (!metadata) keep(begin, end);
        at = end;
    }
    return out;
}

const std::vector<InputGuards>& inputGuards() {
    static const std::vector<InputGuards> guards = {
        {.libraryName = "openexr", .checkHeader = checkExrHeader},
        {.libraryName = "jpeg", .prepareBytes = jpegWithoutMetadata},
    };
    return guards;
}

}  // namespace vantorelle
