#include "cli/imageio.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "cli/image_guards.h"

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

// --- reading ---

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
        case OIIO::TypeDesc::INT8: info.depth = Depth::U8; break;
        case OIIO::TypeDesc::HALF:
            info.depth = Depth::F32;
            info.halfFloat = true;
            break;
        case OIIO::TypeDesc::FLOAT:
        case OIIO::TypeDesc::DOUBLE: info.depth = Depth::F32; break;
        default:
            info.depth = Depth::U16;  // deeper integers keep 16 bits
            break;
    }
    return info;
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

// What a format's guard hands the library instead of the file, if any.
std::vector<unsigned char> preparedBytes(const fs::path& path) {
    for (const ImageFormat& format : imageFormats())
        if (format.prepareBytes)
            if (auto bytes = format.prepareBytes(path); !bytes.empty()) return bytes;
    return {};
}

OpenedImage openInput(const fs::path& path, int64_t maxPixels) {
    checkReadable(path);
    for (const ImageFormat& format : imageFormats())
        if (format.checkHeader) format.checkHeader(path, maxPixels);
    OpenedImage opened;
    opened.bytes = preparedBytes(path);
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
    checkOpenedSize(path, opened->spec(), maxPixels);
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

// A file's channel read into a world of pixel P: the type the library
// delivers it as, and its value on the world's scale.
template <class P> struct FileChannel;
template <> struct FileChannel<Pixel8> {
    using Type = uint8_t;
    static constexpr OIIO::TypeDesc::BASETYPE kType = OIIO::TypeDesc::UINT8;
    static constexpr Type kOpaque = static_cast<Type>(kMaxChannel8);
    static Type toWorld(Type v) { return v; }
};
template <> struct FileChannel<Pixel16> {
    using Type = uint16_t;
    static constexpr OIIO::TypeDesc::BASETYPE kType = OIIO::TypeDesc::UINT16;
    static constexpr Type kOpaque = static_cast<Type>(kMaxChannel16);
    static Type toWorld(Type v) { return fileToWorld16(v); }
};
template <> struct FileChannel<PixelFloat> {
    using Type = float;
    static constexpr OIIO::TypeDesc::BASETYPE kType = OIIO::TypeDesc::FLOAT;
    static constexpr Type kOpaque = 1.0f;
    static Type toWorld(Type v) { return v; }
};

// Reads the whole image into `image`, a world of pixel P. Premultiplied
// colour is only ever read into a float world, where it is divided back.
template <class P>
void readInto(Image& image, OIIO::ImageInput& in, const fs::path& path, const ChannelMap& map, bool premultiplied) {
    using C = FileChannel<P>;
    const int nch = map.count();
    const auto data = readPixels<typename C::Type>(in, path, nch, C::kType);
    const size_t w = static_cast<size_t>(image.width());
    for (int y = 0; y < image.height(); ++y) {
        auto* row = image.row<P>(y);
        for (size_t x = 0; x < w; ++x) {
            const auto* p = &data[(y * w + x) * nch];
            P px{map.alpha >= 0 ? C::toWorld(p[map.alpha]) : C::kOpaque, C::toWorld(p[map.red]),
                 C::toWorld(p[map.green]), C::toWorld(p[map.blue])};
            if constexpr (std::is_same_v<P, PixelFloat>) {
                // Where alpha is 0 the stored colour is kept as it is (it may
                // be light added without coverage); writing keeps it too.
                if (premultiplied && px.alpha != 0.0f) {
                    px.red /= px.alpha;
                    px.green /= px.alpha;
                    px.blue /= px.alpha;
                }
            }
            row[x] = px;
        }
    }
}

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

    Image image(premultiplied ? Depth::F32 : info.depth, spec.width, spec.height);
    switch (image.depth()) {
        case Depth::U8: readInto<Pixel8>(image, *in, path, map, premultiplied); break;
        case Depth::U16: readInto<Pixel16>(image, *in, path, map, premultiplied); break;
        case Depth::F32: readInto<PixelFloat>(image, *in, path, map, premultiplied); break;
    }
    // An integer file with premultiplied colour goes back to its own depth.
    if (image.depth() != info.depth) image = refhost::convertDepth(image, info.depth);
    in->close();
    return image;
}

// --- the output's format ---

OutputFormat outputFormatFor(const fs::path& path) {
    const ImageFormat& format = outputImageFormat(path);
    return {format.libraryName, format.holdsAlpha()};
}

FilePixel filePixelFor(const OutputFormat& format, Depth renderDepth, bool inputWasHalf) {
    if (const ImageFormat* row = formatNamed(format.formatName)) return row->pixelFor(renderDepth, inputWasHalf);
    switch (renderDepth) {  // a format of no row: the render depth as it is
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

// --- writing ---

namespace {

// Rows are converted and written a strip at a time, so that writing a frame
// needs no second copy of it in the file's layout.
constexpr int kStripRows = 256;

// 8-bit files and 8-bit worlds share their scale.
constexpr double kFileMax8 = kMaxChannel8;
// The largest finite half: larger values are clamped to it, never written as
// infinity.
constexpr float kHalfMax = 65504.0f;

// What the file stores per pixel.
struct FileLayout {
    FilePixel pixel = FilePixel::U8;
    int channels = 4;          // RGBA; RGB for a format without alpha, colour composited over black
    bool premultiply = false;  // colour stored multiplied by alpha (float files)
};

FileLayout fileLayout(const ImageFormat& format, FilePixel pixel) {
    return {pixel, format.holdsAlpha() ? 4 : 3, format.alpha == AlphaStorage::Premultiplied};
}

OIIO::TypeDesc fileType(FilePixel p) {
    switch (p) {
        case FilePixel::U8: return OIIO::TypeDesc::UINT8;
        case FilePixel::U16: return OIIO::TypeDesc::UINT16;
        case FilePixel::Half: return OIIO::TypeDesc::HALF;
        case FilePixel::F32: return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::FLOAT;
}
// The converted rows: half files are handed over as floats.
OIIO::TypeDesc bufferType(FilePixel p) { return p == FilePixel::Half ? OIIO::TypeDesc::FLOAT : fileType(p); }

template <class Out> Out quantize(double v, double fullScale) {
    const double scaled = std::round(std::clamp(v, 0.0, 1.0) * fullScale);
    return static_cast<Out>(scaled);
}

// One pixel of the world as doubles in 0..1 (float worlds as they are).
void unitPixel(const Image& image, int y, int x, double px[4]) {
    switch (image.depth()) {
        case Depth::U8: {
            const double scale = kMaxChannel8;
            const Pixel8 p = image.row<Pixel8>(y)[x];
            px[0] = p.red / scale, px[1] = p.green / scale, px[2] = p.blue / scale, px[3] = p.alpha / scale;
            return;
        }
        case Depth::U16: {
            const double scale = kMaxChannel16;
            const Pixel16 p = image.row<Pixel16>(y)[x];
            px[0] = p.red / scale, px[1] = p.green / scale, px[2] = p.blue / scale, px[3] = p.alpha / scale;
            return;
        }
        case Depth::F32: {
            const PixelFloat p = image.row<PixelFloat>(y)[x];
            px[0] = p.red, px[1] = p.green, px[2] = p.blue, px[3] = p.alpha;
            return;
        }
    }
}

// An 8-bit file's pixel: an 8-bit world's as it is; without alpha, colour
// composited over black.
void toFile8(const Image& image, int y, int x, int channels, uint8_t* o) {
    const bool overBlack = channels == 3;
    if (image.depth() == Depth::U8 && !overBlack) {
        const Pixel8 p = image.row<Pixel8>(y)[x];
        o[0] = p.red, o[1] = p.green, o[2] = p.blue, o[3] = p.alpha;
        return;
    }
    double px[4];
    unitPixel(image, y, x, px);
    const double a = overBlack ? std::clamp(px[3], 0.0, 1.0) : 1.0;
    for (int c = 0; c < 3; ++c) o[c] = quantize<uint8_t>(px[c] * a, kFileMax8);
    if (!overBlack) o[3] = quantize<uint8_t>(px[3], kFileMax8);
}

// A 16-bit file's pixel (no format without alpha stores 16 bits, so colour
// is not composited here).
void toFile16(const Image& image, int y, int x, int channels, uint16_t* o) {
    switch (image.depth()) {
        case Depth::U16: {
            const Pixel16 p = image.row<Pixel16>(y)[x];
            o[0] = worldToFile16(p.red), o[1] = worldToFile16(p.green), o[2] = worldToFile16(p.blue);
            if (channels == 4) o[3] = worldToFile16(p.alpha);
            return;
        }
        case Depth::U8: {  // exact: 65535 is 255 * 257
            constexpr uint32_t k = kFileMax16 / kMaxChannel8;
            const Pixel8 p = image.row<Pixel8>(y)[x];
            o[0] = static_cast<uint16_t>(p.red * k), o[1] = static_cast<uint16_t>(p.green * k),
            o[2] = static_cast<uint16_t>(p.blue * k);
            if (channels == 4) o[3] = static_cast<uint16_t>(p.alpha * k);
            return;
        }
        case Depth::F32: {
            double px[4];
            unitPixel(image, y, x, px);
            for (int c = 0; c < channels; ++c) o[c] = quantize<uint16_t>(px[c], kFileMax16);
            return;
        }
    }
}

// A float or half file's pixel: float worlds exactly, colour premultiplied
// where the format stores it so.
void toFileFloat(const Image& image, int y, int x, const FileLayout& layout, float* o) {
    float f[4];
    if (image.depth() == Depth::F32) {  // exact, no round trip through double rounding
        const PixelFloat p = image.row<PixelFloat>(y)[x];
        f[0] = p.red, f[1] = p.green, f[2] = p.blue, f[3] = p.alpha;
    } else {
        double px[4];
        unitPixel(image, y, x, px);
        for (int c = 0; c < 4; ++c) f[c] = static_cast<float>(px[c]);
    }
    // Where alpha is 0 the colour is written as it is, the inverse of reading.
    if (layout.premultiply && f[3] != 0.0f) f[0] *= f[3], f[1] *= f[3], f[2] *= f[3];
    const bool half = layout.pixel == FilePixel::Half;
    for (int c = 0; c < layout.channels; ++c) {
        float v = f[c];
        if (half && std::isfinite(v)) v = std::clamp(v, -kHalfMax, kHalfMax);
        o[c] = v;
    }
}

// Rows of the world in the file's layout, a strip at a time, in a buffer of
// bufferType(layout.pixel).
class StripConverter {
public:
    StripConverter(const Image& image, const FileLayout& layout) : image_(image), layout_(layout) {}

    // Rows [y0, y1); the buffer holds until the next call.
    const void* convert(int y0, int y1) {
        const int nch = layout_.channels;
        switch (layout_.pixel) {
            case FilePixel::U8:
                return convertRows(y0, y1, bytes8_, [&](int y, int x, uint8_t* o) { toFile8(image_, y, x, nch, o); });
            case FilePixel::U16:
                return convertRows(y0, y1, bytes16_,
                                   [&](int y, int x, uint16_t* o) { toFile16(image_, y, x, nch, o); });
            case FilePixel::Half:
            case FilePixel::F32:
                return convertRows(y0, y1, floats_,
                                   [&](int y, int x, float* o) { toFileFloat(image_, y, x, layout_, o); });
        }
        return nullptr;
    }

private:
    template <class Out, class Convert>
    const Out* convertRows(int y0, int y1, std::vector<Out>& out, Convert convert) const {
        const int w = image_.width();
        const int nch = layout_.channels;
        out.resize(static_cast<size_t>(w) * (y1 - y0) * nch);
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) convert(y, x, &out[(static_cast<size_t>(y - y0) * w + x) * nch]);
        return out.data();
    }

    const Image& image_;
    FileLayout layout_;
    std::vector<uint8_t> bytes8_;
    std::vector<uint16_t> bytes16_;
    std::vector<float> floats_;
};

OIIO::ImageSpec fileSpec(const ImageFormat& format, const FileLayout& layout, const Image& image,
                         const WriteRequest& request) {
    OIIO::ImageSpec spec(image.width(), image.height(), layout.channels, fileType(layout.pixel));
    spec.alpha_channel = layout.channels == 4 ? 3 : -1;
    if (format.alpha == AlphaStorage::Straight) spec.attribute("oiio:UnassociatedAlpha", 1);
    if (format.recordsPlacement && request.placement) {
        spec.x = request.placement->left;
        spec.y = request.placement->top;
        spec.full_x = 0;
        spec.full_y = 0;
        spec.full_width = request.frameWidth;
        spec.full_height = request.frameHeight;
    }
    for (const WriteAttribute& a : format.writeAttributes) spec.attribute(a.name, a.value);
    return spec;
}

bool isCancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

struct StripsWritten {
    bool wrote = true;
    std::string error;
};

// Converts and writes the image a strip at a time, stopping at the first
// failure, or between strips once `cancel` is set.
StripsWritten writeStrips(OIIO::ImageOutput& out, const OIIO::ImageSpec& spec, const Image& image,
                          const FileLayout& layout, const std::atomic<bool>* cancel) {
    StripConverter strips(image, layout);
    StripsWritten result;
    for (int y = 0; y < image.height() && result.wrote && result.error.empty() && !isCancelled(cancel);
         y += kStripRows) {
        const int end = std::min(y + kStripRows, image.height());
        // Rows are numbered from the data window's top (a region's place).
        result.wrote =
            out.write_scanlines(spec.y + y, spec.y + end, 0, bufferType(layout.pixel), strips.convert(y, end));
        result.error = out.geterror();
    }
    return result;
}

// Closes the writer. Returns why the file is not sound, or an empty string.
std::string closeWriter(OIIO::ImageOutput& out, const ImageFormat& format, const StripsWritten& strips) {
    const bool closed = out.close();
    std::string closeError = out.geterror();
    // A message the format's writer gives on every close (the read-back
    // still checks the file).
    if (format.harmlessCloseMessage && closeError.find(format.harmlessCloseMessage) != std::string::npos)
        closeError.clear();
    // Some writers (PNG) report a failed write, a full disk for instance,
    // only through their error text, with the write and close both true.
    const std::string error = strips.error.empty() ? closeError : strips.error;
    if (strips.wrote && closed && error.empty()) return {};
    return error.empty() ? "the writer failed" : error;
}

// Reads the written file whole, a strip at a time: what a writer failed to
// report shows here. Returns the problem, or an empty string.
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
    const ImageFormat& format = outputImageFormat(target);
    checkOutputFolder(target);
    const FileLayout layout = fileLayout(format, request.pixel);
    const OIIO::ImageSpec spec = fileSpec(format, layout, image, request);
    auto out = OIIO::ImageOutput::create(target.string());
    if (!out)
        throw Failure(fmt::format("cannot write '{}': no writer for this format ({})", target.string(),
                                  oiioMessage(OIIO::geterror())));

    AtomicFile file(target);
    auto fail = [&](const std::string& why) {
        file.discard();
        throw Failure(fmt::format("cannot write '{}': {}", target.string(), oiioMessage(why)));
    };
    if (!out->open(file.temporary().string(), spec)) fail(out->geterror());
    const StripsWritten strips = writeStrips(*out, spec, image, layout, cancel);
    if (isCancelled(cancel)) {  // Ctrl-C while writing: stop between strips, keep the previous file
        out->close();
        out.reset();
        file.discard();
        throw Interrupted();
    }
    if (const std::string problem = closeWriter(*out, format, strips); !problem.empty()) fail(problem);
    out.reset();
    if (const std::string problem = readBackProblem(file.temporary(), spec); !problem.empty()) fail(problem);
    if (const std::string why = file.sync(); !why.empty()) fail(why);
    if (isCancelled(cancel)) {
        file.discard();
        throw Interrupted();
    }
    if (const std::string why = file.commit(); !why.empty())
        throw Failure(fmt::format("cannot write '{}': {}", target.string(), why));
}

}  // namespace vantorelle
