#include "cli/imageio.h"

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfVersion.h>
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

namespace vantorelle {
namespace fs = std::filesystem;
using refhost::Depth;
using refhost::Image;

namespace {

// The first of the library's messages: some writers repeat one per block.
std::string oiioMessage(const std::string& text) {
    std::string t = text.substr(0, text.find('\n'));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t.size() > 300) t = t.substr(0, 300) + "...";
    return t.empty() ? "no reason given" : t;
}

// --- temporary-file registry ---

// Never destroyed: the exit handler below may still need them.
std::mutex& tempMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<std::string>& tempFiles() {
    static auto* files = new std::set<std::string>;
    return *files;
}

// Input checks that OpenImageIO would only report vaguely.
void checkReadable(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) throw Failure(fmt::format("cannot read '{}': no such file", path.string()));
    if (fs::is_directory(status)) throw Failure(fmt::format("cannot read '{}': it is a folder", path.string()));
    std::ifstream probe(path, std::ios::binary);
    if (!probe) throw Failure(fmt::format("cannot read '{}': {}", path.string(), std::strerror(errno)));
    if (fs::file_size(path, ec) == 0 && !ec) throw Failure(fmt::format("cannot read '{}': the file is empty", path.string()));
}

OIIO::ImageSpec readConfig() {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    return config;
}

ImageFileInfo describe(const OIIO::ImageSpec& spec, const std::string& formatName) {
    ImageFileInfo info;
    info.width = spec.width;
    info.height = spec.height;
    info.channels = spec.nchannels;
    info.hasAlpha = spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels;
    info.formatName = formatName;
    switch (spec.format.basetype) {
        case OIIO::TypeDesc::UINT8:
        case OIIO::TypeDesc::INT8:
            info.depth = Depth::U8;
            break;
        case OIIO::TypeDesc::HALF:
            info.depth = Depth::F32;
            info.halfFloat = true;
            break;
        case OIIO::TypeDesc::FLOAT:
        case OIIO::TypeDesc::DOUBLE:
            info.depth = Depth::F32;
            break;
        default:
            info.depth = Depth::U16;  // deeper integers keep 16 bits
            break;
    }
    return info;
}

void checkClaimedSize(const fs::path& path, int64_t width, int64_t height, int64_t maxPixels) {
    if (width <= 0 || height <= 0) throw Failure(fmt::format("cannot read '{}': it holds no pixels", path.string()));
    if (width > kMaxImageSide || height > kMaxImageSide)
        throw Failure(fmt::format("'{}' is {} x {}: the largest side the effect can address is {} pixels",
                                  path.string(), width, height, kMaxImageSide));
    const int64_t pixels = width * height;
    if (pixels > maxPixels)
        throw Failure(fmt::format("'{}' is {} x {} = {} pixels, more than the limit of {}; raise it with "
                                  "--max-image-pixels",
                                  path.string(), width, height, pixels, maxPixels));
}

void checkSize(const fs::path& path, const OIIO::ImageSpec& spec, int64_t maxPixels) {
    if (spec.nchannels <= 0) throw Failure(fmt::format("cannot read '{}': it holds no pixels", path.string()));
    checkClaimedSize(path, spec.width, spec.height, maxPixels);
    // Volumes and deep images have more than one value per channel and pixel.
    if (spec.depth > 1)
        throw Failure(fmt::format("cannot read '{}': it is a volume of {} slices; only flat images can be read",
                                  path.string(), spec.depth));
    if (spec.deep)
        throw Failure(fmt::format("cannot read '{}': it holds deep samples; only flat images can be read",
                                  path.string()));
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
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(from), in.begin() + static_cast<std::ptrdiff_t>(to));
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

// An open image file, with the memory it is read from when the bytes were
// prepared first (members are destroyed bottom up: the reader, then its
// source).
struct OpenedImage {
    std::vector<unsigned char> bytes;
    std::unique_ptr<OIIO::Filesystem::IOMemReader> memory;
    std::unique_ptr<OIIO::ImageInput> input;

    OIIO::ImageInput* operator->() const { return input.get(); }
    OIIO::ImageInput& operator*() const { return *input; }
};

OpenedImage openInput(const fs::path& path, int64_t maxPixels) {
    checkReadable(path);
    checkExrHeader(path, maxPixels);
    OpenedImage opened;
    opened.bytes = jpegWithoutMetadata(path);
    OIIO::ImageSpec config = readConfig();
    if (!opened.bytes.empty()) {
        opened.memory = std::make_unique<OIIO::Filesystem::IOMemReader>(opened.bytes.data(), opened.bytes.size());
        // The reader takes its source from the configuration; a proxy passed
        // beside a configuration is not used.
        void* source = opened.memory.get();
        config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &source);
    }
    opened.input = OIIO::ImageInput::open(path.string(), &config);
    if (!opened.input)
        throw Failure(fmt::format("cannot read '{}': not an image file that can be read ({})", path.string(),
                                  oiioMessage(OIIO::geterror())));
    checkSize(path, opened->spec(), maxPixels);
    return opened;
}

// Channel positions of a file: colour (gray is replicated) and alpha.
struct ChannelMap {
    int red = 0, green = 0, blue = 0, alpha = -1;
    // Channels 0 .. count-1 hold all four; the rest of a many-channel file
    // (render passes in an EXR) is never read into memory.
    int count() const { return std::max({red, green, blue, alpha}) + 1; }
};
ChannelMap mapChannels(const OIIO::ImageSpec& spec) {
    ChannelMap map;
    // A header may name an alpha channel the file does not have.
    map.alpha = spec.alpha_channel < spec.nchannels ? spec.alpha_channel : -1;
    std::vector<int> colour;
    for (int c = 0; c < spec.nchannels && colour.size() < 3; ++c)
        if (c != map.alpha) colour.push_back(c);
    if (colour.empty()) colour.push_back(map.alpha);  // an alpha-only file: show it as gray
    map.red = colour[0];
    map.green = colour.size() >= 3 ? colour[1] : colour[0];
    map.blue = colour.size() >= 3 ? colour[2] : colour[0];
    return map;
}

template <class T>
std::vector<T> readPixels(OIIO::ImageInput& in, const fs::path& path, int channels, OIIO::TypeDesc type) {
    const auto& spec = in.spec();
    std::vector<T> data(static_cast<size_t>(spec.width) * spec.height * channels);
    const bool ok = in.read_image(0, 0, 0, channels, type, data.data());
    const std::string error = in.geterror();
    if (!ok || !error.empty())
        throw Failure(fmt::format("cannot read '{}': {}", path.string(),
                                  oiioMessage(error.empty() ? "the file is damaged or truncated" : error)));
    return data;
}

}  // namespace

void removeTemporaryFiles() {
    std::lock_guard lock(tempMutex());
    for (const auto& f : tempFiles()) ::unlink(f.c_str());
    tempFiles().clear();
}

namespace {
// Some image libraries end the process themselves on a write error (the JPEG
// library calls exit()); the unfinished file must not stay behind then.
void removeTemporaryFilesAtExit() {
    std::unique_lock lock(tempMutex(), std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (const auto& f : tempFiles()) {
        std::fprintf(stderr, "vantorelle: error: writing stopped; removed the unfinished file '%s'\n", f.c_str());
        ::unlink(f.c_str());
    }
    tempFiles().clear();
}
const bool kAtExitRegistered = [] { return std::atexit(removeTemporaryFilesAtExit) == 0; }();
}  // namespace

ImageFileInfo probeImage(const fs::path& path, int64_t maxPixels) {
    auto in = openInput(path, maxPixels);
    return describe(in->spec(), in->format_name());
}

Image readImage(const fs::path& path, int64_t maxPixels, ImageFileInfo* infoOut) {
    auto in = openInput(path, maxPixels);
    const OIIO::ImageSpec spec = in->spec();
    const ImageFileInfo info = describe(spec, in->format_name());
    if (infoOut) *infoOut = info;
    const ChannelMap map = mapChannels(spec);
    // Colour premultiplied by alpha (EXR, associated TIFF) is divided back.
    const bool premultiplied = map.alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
    const int nch = map.count();
    const size_t w = static_cast<size_t>(spec.width);

    Image image(premultiplied && info.depth != Depth::F32 ? Depth::F32 : info.depth, spec.width, spec.height);
    if (image.depth() == Depth::U8) {
        auto data = readPixels<uint8_t>(*in, path, nch, OIIO::TypeDesc::UINT8);
        for (int y = 0; y < spec.height; ++y) {
            auto* row = image.row<Pixel8>(y);
            for (size_t x = 0; x < w; ++x) {
                const uint8_t* p = &data[(y * w + x) * nch];
                row[x] = {map.alpha >= 0 ? p[map.alpha] : uint8_t{255}, p[map.red], p[map.green], p[map.blue]};
            }
        }
    } else if (image.depth() == Depth::U16) {
        auto data = readPixels<uint16_t>(*in, path, nch, OIIO::TypeDesc::UINT16);
        for (int y = 0; y < spec.height; ++y) {
            auto* row = image.row<Pixel16>(y);
            for (size_t x = 0; x < w; ++x) {
                const uint16_t* p = &data[(y * w + x) * nch];
                row[x] = {map.alpha >= 0 ? fileToWorld16(p[map.alpha]) : uint16_t{32768}, fileToWorld16(p[map.red]),
                          fileToWorld16(p[map.green]), fileToWorld16(p[map.blue])};
            }
        }
    } else {
        auto data = readPixels<float>(*in, path, nch, OIIO::TypeDesc::FLOAT);
        for (int y = 0; y < spec.height; ++y) {
            auto* row = image.row<PixelFloat>(y);
            for (size_t x = 0; x < w; ++x) {
                const float* p = &data[(y * w + x) * nch];
                PixelFloat px{map.alpha >= 0 ? p[map.alpha] : 1.0f, p[map.red], p[map.green], p[map.blue]};
                // Where alpha is 0 the stored colour is kept as it is (it may
                // be light added without coverage); writing keeps it too.
                if (premultiplied && px.alpha != 0.0f) {
                    px.red /= px.alpha;
                    px.green /= px.alpha;
                    px.blue /= px.alpha;
                }
                row[x] = px;
            }
        }
        // An integer file with premultiplied colour goes back to its own depth.
        if (premultiplied && info.depth != Depth::F32) image = refhost::convertDepth(image, info.depth);
    }
    in->close();
    return image;
}

const char* filePixelName(FilePixel p) {
    switch (p) {
        case FilePixel::U8: return "8-bit";
        case FilePixel::U16: return "16-bit";
        case FilePixel::Half: return "half float";
        case FilePixel::F32: return "float";
    }
    return "?";
}

OutputFormat outputFormatFor(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png") return {"png", true};
    if (ext == ".tif" || ext == ".tiff") return {"tiff", true};
    if (ext == ".exr") return {"openexr", true};
    if (ext == ".jpg" || ext == ".jpeg") return {"jpeg", false};
    throw UsageError(fmt::format("-o: '{}': unknown output extension '{}'; use .png, .tif, .exr or .jpg",
                                 path.string(), ext));
}

FilePixel filePixelFor(const OutputFormat& format, Depth renderDepth, bool inputWasHalf) {
    if (format.formatName == "jpeg") return FilePixel::U8;
    if (format.formatName == "png") return renderDepth == Depth::U8 ? FilePixel::U8 : FilePixel::U16;
    if (format.formatName == "openexr")
        return renderDepth == Depth::U8 || (renderDepth == Depth::F32 && inputWasHalf) ? FilePixel::Half
                                                                                        : FilePixel::F32;
    switch (renderDepth) {  // tiff
        case Depth::U8: return FilePixel::U8;
        case Depth::U16: return FilePixel::U16;
        case Depth::F32: return FilePixel::F32;
    }
    return FilePixel::F32;
}

void checkOutputFolder(const fs::path& path) {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    auto status = fs::status(folder, ec);
    if (ec || !fs::exists(status))
        throw Failure(fmt::format("cannot write '{}': the folder '{}' does not exist", path.string(), folder.string()));
    if (!fs::is_directory(status))
        throw Failure(fmt::format("cannot write '{}': '{}' is not a folder", path.string(), folder.string()));
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw Failure(fmt::format("cannot write '{}': the folder '{}' is not writable ({})", path.string(),
                                  folder.string(), std::strerror(errno)));
    if (fs::is_directory(fs::status(path, ec)))
        throw Failure(fmt::format("cannot write '{}': a folder of that name exists", path.string()));
}

namespace {

template <class Out>
Out quantize(double v, double fullScale) {
    const double scaled = std::round(std::clamp(v, 0.0, 1.0) * fullScale);
    return static_cast<Out>(scaled);
}

// Rows are converted and written a strip at a time, so that writing a frame
// needs no second copy of it in the file's layout.
constexpr int kStripRows = 256;

// Fills `out` (nch channels per pixel, RGB[A]) from rows [y0, y1) of the world.
template <class Out, class Convert>
void convertRows(const Image& image, int y0, int y1, int nch, bool overBlack, std::vector<Out>& out,
                 Convert convert) {
    const int w = image.width();
    out.resize(static_cast<size_t>(w) * (y1 - y0) * nch);
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < w; ++x) {
            Out* o = &out[(static_cast<size_t>(y - y0) * w + x) * nch];
            convert(y, x, o, overBlack);
        }
    }
}

// Reads the written file whole, a strip at a time: what a writer failed to
// report shows here.
std::string readBackProblem(const fs::path& path, const OIIO::ImageSpec& written) {
    auto in = OIIO::ImageInput::open(path.string());
    if (!in) return "the written file cannot be read back (" + oiioMessage(OIIO::geterror()) + ")";
    const auto& spec = in->spec();
    if (spec.width != written.width || spec.height != written.height || spec.nchannels != written.nchannels)
        return "the written file reads back with another size";
    std::vector<float> scratch(static_cast<size_t>(spec.width) * kStripRows * spec.nchannels);
    for (int y = spec.y; y < spec.y + spec.height; y += kStripRows) {
        const int end = std::min(y + kStripRows, spec.y + spec.height);
        const bool ok = in->read_scanlines(0, 0, y, end, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, scratch.data());
        const std::string error = in->geterror();
        if (!ok || !error.empty()) return "the written file is damaged (" + oiioMessage(error) + ")";
    }
    return {};
}

}  // namespace

void writeImageAtomic(const fs::path& target, const Image& image, const WriteRequest& request,
                      const std::atomic<bool>* cancel) {
    const OutputFormat format = outputFormatFor(target);
    checkOutputFolder(target);
    const int nch = format.alpha ? 4 : 3;
    const bool overBlack = !format.alpha;
    const bool exr = format.formatName == "openexr";

    // One strip of pixels in the file's layout, converted from the world.
    std::vector<uint8_t> bytes8;
    std::vector<uint16_t> bytes16;
    std::vector<float> floats;
    const Depth depth = image.depth();
    const double worldScale = depth == Depth::U8 ? 255.0 : depth == Depth::U16 ? 32768.0 : 1.0;

    // One pixel as doubles in 0..1 (float worlds as they are).
    auto unitPixel = [&](int y, int x, double px[4]) {
        if (depth == Depth::U8) {
            const Pixel8 p = image.row<Pixel8>(y)[x];
            px[0] = p.red / worldScale, px[1] = p.green / worldScale, px[2] = p.blue / worldScale,
            px[3] = p.alpha / worldScale;
        } else if (depth == Depth::U16) {
            const Pixel16 p = image.row<Pixel16>(y)[x];
            px[0] = p.red / worldScale, px[1] = p.green / worldScale, px[2] = p.blue / worldScale,
            px[3] = p.alpha / worldScale;
        } else {
            const PixelFloat p = image.row<PixelFloat>(y)[x];
            px[0] = p.red, px[1] = p.green, px[2] = p.blue, px[3] = p.alpha;
        }
    };

    // Rows [y0, y1) in the file's layout, in the buffer of bufferType.
    const OIIO::TypeDesc bufferType = request.pixel == FilePixel::U8    ? OIIO::TypeDesc::UINT8
                                      : request.pixel == FilePixel::U16 ? OIIO::TypeDesc::UINT16
                                                                        : OIIO::TypeDesc::FLOAT;
    auto convertStrip = [&](int y0, int y1) -> const void* {
        switch (request.pixel) {
            case FilePixel::U8:
                convertRows(image, y0, y1, nch, overBlack, bytes8, [&](int y, int x, uint8_t* o, bool over) {
                    if (depth == Depth::U8 && !over) {
                        const Pixel8 p = image.row<Pixel8>(y)[x];
                        o[0] = p.red, o[1] = p.green, o[2] = p.blue, o[3] = p.alpha;
                        return;
                    }
                    double px[4];
                    unitPixel(y, x, px);
                    const double a = over ? std::clamp(px[3], 0.0, 1.0) : 1.0;
                    for (int c = 0; c < 3; ++c) o[c] = quantize<uint8_t>(px[c] * a, 255.0);
                    if (!over) o[3] = quantize<uint8_t>(px[3], 255.0);
                });
                return bytes8.data();
            case FilePixel::U16:
                convertRows(image, y0, y1, nch, overBlack, bytes16, [&](int y, int x, uint16_t* o, bool) {
                    if (depth == Depth::U16) {
                        const Pixel16 p = image.row<Pixel16>(y)[x];
                        o[0] = worldToFile16(p.red), o[1] = worldToFile16(p.green), o[2] = worldToFile16(p.blue);
                        if (nch == 4) o[3] = worldToFile16(p.alpha);
                    } else if (depth == Depth::U8) {
                        const Pixel8 p = image.row<Pixel8>(y)[x];
                        o[0] = static_cast<uint16_t>(p.red * 257), o[1] = static_cast<uint16_t>(p.green * 257),
                        o[2] = static_cast<uint16_t>(p.blue * 257);
                        if (nch == 4) o[3] = static_cast<uint16_t>(p.alpha * 257);
                    } else {
                        double px[4];
                        unitPixel(y, x, px);
                        for (int c = 0; c < nch; ++c) o[c] = quantize<uint16_t>(px[c], 65535.0);
                    }
                });
                return bytes16.data();
            case FilePixel::Half:
            case FilePixel::F32: {
                const bool half = request.pixel == FilePixel::Half;
                convertRows(image, y0, y1, nch, overBlack, floats, [&](int y, int x, float* o, bool) {
                    double px[4];
                    unitPixel(y, x, px);
                    float f[4] = {static_cast<float>(px[0]), static_cast<float>(px[1]), static_cast<float>(px[2]),
                                  static_cast<float>(px[3])};
                    if (depth == Depth::F32) {  // exact, no round trip through double rounding
                        const PixelFloat p = image.row<PixelFloat>(y)[x];
                        f[0] = p.red, f[1] = p.green, f[2] = p.blue, f[3] = p.alpha;
                    }
                    // EXR stores colour premultiplied; where alpha is 0 the colour
                    // is written as it is, the inverse of reading.
                    if (exr && f[3] != 0.0f) f[0] *= f[3], f[1] *= f[3], f[2] *= f[3];
                    for (int c = 0; c < nch; ++c) {
                        float v = f[c];
                        if (half && std::isfinite(v)) v = std::clamp(v, -65504.0f, 65504.0f);
                        o[c] = v;
                    }
                });
                return floats.data();
            }
        }
        return nullptr;
    };

    OIIO::TypeDesc fileType = request.pixel == FilePixel::U8    ? OIIO::TypeDesc::UINT8
                              : request.pixel == FilePixel::U16 ? OIIO::TypeDesc::UINT16
                              : request.pixel == FilePixel::Half ? OIIO::TypeDesc::HALF
                                                                 : OIIO::TypeDesc::FLOAT;
    OIIO::ImageSpec spec(image.width(), image.height(), nch, fileType);
    spec.alpha_channel = nch == 4 ? 3 : -1;
    if (format.formatName == "png" || format.formatName == "tiff") spec.attribute("oiio:UnassociatedAlpha", 1);
    if (exr && request.placement) {
        spec.x = request.placement->left;
        spec.y = request.placement->top;
        spec.full_x = 0;
        spec.full_y = 0;
        spec.full_width = request.frameWidth;
        spec.full_height = request.frameHeight;
    }
    if (format.formatName == "jpeg") spec.attribute("Compression", "jpeg:95");

    auto out = OIIO::ImageOutput::create(target.string());
    if (!out)
        throw Failure(fmt::format("cannot write '{}': no writer for this format ({})", target.string(),
                                  oiioMessage(OIIO::geterror())));

    static std::atomic<unsigned> counter{0};
    const fs::path temp = target.parent_path() / fmt::format(".{}.{}-{}.tmp{}", target.filename().string(),
                                                            ::getpid(), counter++, target.extension().string());
    {
        std::lock_guard lock(tempMutex());
        tempFiles().insert(temp.string());
    }
    auto discard = [&] {
        std::lock_guard lock(tempMutex());
        ::unlink(temp.c_str());
        tempFiles().erase(temp.string());
    };
    auto fail = [&](const std::string& why) {
        discard();
        throw Failure(fmt::format("cannot write '{}': {}", target.string(), oiioMessage(why)));
    };

    if (!out->open(temp.string(), spec)) fail(out->geterror());
    // Some writers (PNG) report a failed write, a full disk for instance,
    // only through their error text, with the write and close both true.
    bool wrote = true;
    std::string error;
    auto cancelled = [&] { return cancel && cancel->load(); };
    for (int y = 0; y < image.height() && wrote && error.empty() && !cancelled(); y += kStripRows) {
        const int end = std::min(y + kStripRows, image.height());
        wrote = out->write_scanlines(spec.y + y, spec.y + end, 0, bufferType, convertStrip(y, end));
        error = out->geterror();
    }
    if (cancelled()) {  // Ctrl-C while writing: stop between strips, keep the previous file
        out->close();
        out.reset();
        discard();
        throw Interrupted();
    }
    const bool closed = out->close();
    std::string closeError = out->geterror();
    // The TIFF writer says this on every close, also when the file is sound
    // (checked by reading it back below).
    if (closeError.find("failed TIFFWriteCustomDirectory() of the Exif data") != std::string::npos)
        closeError.clear();
    if (error.empty()) error = closeError;
    if (!wrote || !closed || !error.empty()) fail(error.empty() ? "the writer failed" : error);
    out.reset();
    if (const std::string problem = readBackProblem(temp, spec); !problem.empty()) fail(problem);

    // Flush to the disk, which also surfaces a late write error.
    int fd = ::open(temp.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) {
        const std::string why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        fail(why);
    }
    ::close(fd);

    if (cancelled()) {
        discard();
        throw Interrupted();
    }
    std::lock_guard lock(tempMutex());
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        tempFiles().erase(temp.string());
        throw Failure(fmt::format("cannot write '{}': {}", target.string(), why));
    }
    tempFiles().erase(temp.string());
}

}  // namespace vantorelle
