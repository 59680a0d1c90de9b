#include "renderer/images/guards.h"

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfVersion.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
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

namespace {

// A TIFF block's (an Exif segment's) Orientation tag in its first directory,
// or 0 when it has none or the block is damaged.
int exifOrientation(const unsigned char* tiff, size_t size) {
    if (size < 8) return 0;
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) return 0;
    auto u16 = [&](size_t at) -> uint32_t {
        return big ? uint32_t{tiff[at]} << 8 | tiff[at + 1] : uint32_t{tiff[at + 1]} << 8 | tiff[at];
    };
    auto u32 = [&](size_t at) -> uint32_t { return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at); };
    const size_t ifd = u32(4);
    if (ifd + 2 > size) return 0;
    const size_t entries = u16(ifd);
    for (size_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + i * 12;
        if (e + 12 > size) return 0;
        if (u16(e) == 0x0112 && u16(e + 2) == 3 && u32(e + 4) == 1) {  // Orientation, one SHORT
            const uint32_t v = u16(e + 8);
            return v >= 1 && v <= 8 ? static_cast<int>(v) : 0;
        }
    }
    return 0;
}

}  // namespace

void addJpegAttributes(const fs::path& path, OIIO::ParamValueList& attributes) {
    std::ifstream file(path, std::ios::binary);
    unsigned char start[2] = {};
    if (!file.read(reinterpret_cast<char*>(start), 2) || start[0] != 0xff || start[1] != 0xd8) return;
    int orientation = 0;
    std::vector<std::vector<unsigned char>> profile;  // the ICC profile's pieces, by their number
    size_t pieces = 0;
    bool damagedProfile = false;
    while (file) {
        int c = file.get();
        while (file && c != 0xff) c = file.get();
        while (file && c == 0xff) c = file.get();
        if (!file || c == 0xda || c == 0xd9) break;  // the scan: no header follows
        if (c == 0x00 || c == 0x01 || (c >= 0xd0 && c <= 0xd7)) continue;
        unsigned char len[2];
        if (!file.read(reinterpret_cast<char*>(len), 2)) break;
        const size_t length = size_t{len[0]} << 8 | len[1];
        if (length < 2) break;
        if (c != 0xe1 && c != 0xe2) {
            file.seekg(static_cast<std::streamoff>(length - 2), std::ios::cur);
            continue;
        }
        std::vector<unsigned char> segment(length - 2);
        if (!file.read(reinterpret_cast<char*>(segment.data()), static_cast<std::streamsize>(segment.size()))) break;
        static constexpr char kExif[] = "Exif\0";      // and a second 0
        static constexpr char kIcc[] = "ICC_PROFILE";  // and a 0, the piece's number and the count
        if (c == 0xe1 && orientation == 0 && segment.size() > 6 && std::memcmp(segment.data(), kExif, 6) == 0) {
            orientation = exifOrientation(segment.data() + 6, segment.size() - 6);
        } else if (c == 0xe2 && segment.size() > 14 && std::memcmp(segment.data(), kIcc, 12) == 0) {
            const size_t number = segment[12], count = segment[13];
            if (number == 0 || number > count || (pieces != 0 && count != pieces)) {
                damagedProfile = true;
                continue;
            }
            pieces = count;
            profile.resize(count);
            profile[number - 1].assign(segment.begin() + 14, segment.end());
        }
    }
    if (orientation != 0 && !attributes.contains("Orientation")) attributes.emplace_back("Orientation", orientation);
    const bool whole = pieces > 0 && !damagedProfile &&
                       std::all_of(profile.begin(), profile.end(), [](const auto& p) { return !p.empty(); });
    if (whole && !attributes.contains("ICCProfile")) {
        std::vector<unsigned char> bytes;
        for (const auto& p : profile) bytes.insert(bytes.end(), p.begin(), p.end());
        attributes.emplace_back("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(bytes.size())), 1,
                                bytes.data());
    }
}

// The PNG library prints its own line on standard error before the image
// library hears of a damaged file ("libpng error: IHDR: CRC error"), so the
// chunks are walked here first, and a damaged one is refused in the
// renderer's words: a chunk whose checksum is wrong, one that runs past the
// end of the file, a file that ends before its last chunk (IEND). The
// header's chunks (up to the image data) are walked when the file is opened,
// every chunk before its pixels are read.
namespace {
void walkPngChunks(const fs::path& path, bool wholeFile) {
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::ifstream file(path, std::ios::binary);
    unsigned char start[8] = {};
    if (!file.read(reinterpret_cast<char*>(start), 8) || std::memcmp(start, kSignature, 8) != 0) return;
    const std::string name = path.string();
    std::vector<unsigned char> piece(size_t{1} << 16);
    for (int index = 0;; ++index) {
        unsigned char head[8];
        if (!file.read(reinterpret_cast<char*>(head), 8))
            throw Failure(fmt::format("cannot read '{}': the file is truncated (it ends before its IEND chunk)", name));
        const uint32_t length = uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 | head[3];
        std::string type(reinterpret_cast<const char*>(head + 4), 4);
        const bool printable = std::all_of(type.begin(), type.end(),
                                           [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
        if (!printable || length > 0x7fffffffu)
            throw Failure(
                fmt::format("cannot read '{}': chunk {} is damaged (not a chunk type and length)", name, index + 1));
        if (index == 0 && type != "IHDR")
            throw Failure(fmt::format("cannot read '{}': it does not begin with an IHDR chunk", name));
        if (type == "IDAT" && !wholeFile) return;
        // Read a piece at a time: a damaged length allocates nothing.
        uLong crc = crc32(0L, head + 4, 4);
        for (uint32_t left = length; left > 0;) {
            const uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(piece.size()));
            if (!file.read(reinterpret_cast<char*>(piece.data()), n))
                throw Failure(fmt::format("cannot read '{}': the file is truncated (in its {} chunk)", name, type));
            crc = crc32(crc, piece.data(), n);
            left -= n;
        }
        unsigned char tail[4];
        if (!file.read(reinterpret_cast<char*>(tail), 4))
            throw Failure(fmt::format("cannot read '{}': the file is truncated (in its {} chunk)", name, type));
        const uint32_t stored = uint32_t{tail[0]} << 24 | uint32_t{tail[1]} << 16 | uint32_t{tail[2]} << 8 | tail[3];
        if (crc != stored)
            throw Failure(fmt::format("cannot read '{}': its {} chunk is damaged (CRC error)", name, type));
        if (type == "IEND") return;
    }
}
}  // namespace

void checkPngHeaderChunks(const fs::path& path, int64_t /*maxPixels*/) { walkPngChunks(path, false); }
void checkPngChunks(const fs::path& path) { walkPngChunks(path, true); }

const std::vector<InputGuards>& inputGuards() {
    static const std::vector<InputGuards> guards = {
        {.libraryName = "openexr", .checkHeader = checkExrHeader},
        {.libraryName = "jpeg", .prepareBytes = jpegWithoutMetadata, .addAttributes = addJpegAttributes},
        {.libraryName = "png", .checkHeader = checkPngHeaderChunks, .checkData = checkPngChunks},
    };
    return guards;
}

}  // namespace vantorelle
