#include "cli/imageio.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "cli/file_pixels.h"
#include "cli/image_channels.h"
#include "cli/image_guards.h"
#include "cli/write_room.h"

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

// The file's windows, for formats that hold them; each edge must be a
// coordinate a file can hold again.
ImageWindows windowsOf(const OIIO::ImageSpec& spec, const ImageFormat* format, const fs::path& path) {
    if (!format || !format->holdsWindows) return plainWindows(spec.width, spec.height);
    const int64_t limit = std::numeric_limits<int32_t>::max();
    const int64_t right = int64_t{spec.x} + spec.width, bottom = int64_t{spec.y} + spec.height;
    const int64_t displayRight = int64_t{spec.full_x} + spec.full_width;
    const int64_t displayBottom = int64_t{spec.full_y} + spec.full_height;
    if (spec.full_width <= 0 || spec.full_height <= 0 || right > limit || bottom > limit || displayRight > limit ||
        displayBottom > limit)
        throw Failure(fmt::format("cannot read '{}': its data or display window is damaged", path.string()));
    ImageWindows w;
    w.x = spec.x;
    w.y = spec.y;
    w.display = Rect{spec.full_x, spec.full_y, static_cast<int32_t>(displayRight), static_cast<int32_t>(displayBottom)};
    return w;
}

ImageFileInfo describe(const OIIO::ImageSpec& spec, const std::string& formatName, const ChannelMap& map,
                       const fs::path& path) {
    ImageFileInfo info;
    info.width = spec.width;
    info.height = spec.height;
    info.channels = spec.nchannels;
    info.windows = windowsOf(spec, formatNamed(formatName), path);
    info.hasAlpha = map.alpha >= 0;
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

// One image per file. A movie, a multi-part EXR or a multi-page TIFF holds
// several; reading the first alone would give every frame the same picture.
void checkOneImage(const fs::path& path, OIIO::ImageInput& in) {
    // The count where the reader states it (EXR and movies do); otherwise a
    // look for a second image, and a few more at most, so that a long file
    // costs no more than a glance. A failed look leaves an error behind in
    // the reader, which would otherwise be reported by the next read.
    int count = in.spec().get_int_attribute("oiio:subimages", 0);
    if (count == 0) {
        while (count < 16 && in.seek_subimage(count, 0)) ++count;
        (void)in.geterror();
        if (!in.seek_subimage(0, 0))
            throw Failure(fmt::format("cannot read '{}': {}", path.string(), oiioMessage(in.geterror())));
    }
    if (count <= 1) return;
    throw Failure(fmt::format("cannot read '{}': it holds {}{} images (a movie, or a multi-part or multi-page file), "
                              "and the renderer reads one image per file; give the images as a numbered sequence",
                              path.string(), count == 16 ? "at least " : "", count));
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
    checkOneImage(path, *opened);
    return opened;
}

// Channels first .. first+count-1 of every pixel; the rest of a
// many-channel file (render passes in an EXR) is never read into memory.
template <class T>
std::vector<T> readPixels(OIIO::ImageInput& in, const fs::path& path, int first, int count, OIIO::TypeDesc type) {
    const auto& spec = in.spec();
    std::vector<T> data(static_cast<size_t>(spec.width) * spec.height * count);
    const bool ok = in.read_image(0, 0, first, first + count, type, data.data());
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
    using T = typename C::Type;
    const int nch = map.count;
    const auto data = readPixels<T>(in, path, map.first, nch, C::kType);
    // Offsets into a pixel's channels as read; a channel the file lacks is 0, alpha opaque.
    auto offset = [&](int channel) { return channel < 0 ? -1 : channel - map.first; };
    const int red = offset(map.red), green = offset(map.green), blue = offset(map.blue), alpha = offset(map.alpha);
    auto value = [](const T* p, int at, T missing) { return at < 0 ? missing : C::toWorld(p[at]); };
    const size_t w = static_cast<size_t>(image.width());
    for (int y = 0; y < image.height(); ++y) {
        auto* row = image.row<P>(y);
        for (size_t x = 0; x < w; ++x) {
            const T* p = &data[(y * w + x) * nch];
            P px{value(p, alpha, C::kOpaque), value(p, red, T{0}), value(p, green, T{0}), value(p, blue, T{0})};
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

bool ImageWindows::operator==(const ImageWindows& o) const {
    return x == o.x && y == o.y && display.left == o.display.left && display.top == o.display.top &&
           display.right == o.display.right && display.bottom == o.display.bottom;
}

bool ImageWindows::plain(int width, int height) const { return *this == plainWindows(width, height); }

ImageWindows plainWindows(int width, int height) { return {0, 0, Rect{0, 0, width, height}}; }

ImageFileInfo probeImage(const fs::path& path, int64_t maxPixels) {
    auto in = openInput(path, maxPixels);
    return describe(in->spec(), in->format_name(), mapChannels(in->spec().channelnames, path), path);
}

Image readImage(const fs::path& path, int64_t maxPixels, ImageFileInfo* infoOut) {
    auto in = openInput(path, maxPixels);
    const OIIO::ImageSpec spec = in->spec();
    const ChannelMap map = mapChannels(spec.channelnames, path);
    const ImageFileInfo info = describe(spec, in->format_name(), map, path);
    if (infoOut) *infoOut = info;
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
    // Where a link leads: the file replaced is there, and its temporary.
    fs::path folder = finalTarget(path).parent_path();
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
    if (const std::string why = nameLengthProblem(path); !why.empty())
        throw Failure(fmt::format("cannot write '{}': {}", path.string(), why));
    if (fs::is_directory(fs::status(path, ec)))
        throw Failure(fmt::format("cannot write '{}': a folder of that name exists", path.string()));
}

// --- writing ---

namespace {

// Rows converted and written, and read back, at a time.
constexpr int kStripRows = 256;

OIIO::ImageSpec fileSpec(const ImageFormat& format, const FileLayout& layout, const Image& image,
                         const WriteRequest& request) {
    OIIO::ImageSpec spec(image.width(), image.height(), layout.channels, fileType(layout.pixel));
    spec.alpha_channel = layout.channels == 4 ? 3 : -1;
    if (format.alpha == AlphaStorage::Straight) spec.attribute("oiio:UnassociatedAlpha", 1);
    if (format.holdsWindows && request.placement) {
        spec.x = request.placement->left;
        spec.y = request.placement->top;
        spec.full_x = request.frameX;
        spec.full_y = request.frameY;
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
        const std::string room = roomProblem(file.temporary(), errno);  // the writer's words may hide it
        file.discard();
        throw Failure(fmt::format("cannot write '{}': {}", target.string(), room.empty() ? oiioMessage(why) : room));
    };
    if (const std::string why = file.create(); !why.empty()) fail(why);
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
