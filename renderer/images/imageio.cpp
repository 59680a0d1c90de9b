#include "renderer/images/imageio.h"

#include <Imath/half.h>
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

#include "renderer/files/checked_output.h"
#include "renderer/images/pixels.h"
#include "renderer/images/channels.h"
#include "renderer/images/guards.h"
#include "renderer/base/text.h"
#include "renderer/base/uncleared_vector.h"
#include "renderer/base/parallel_tasks.h"
#include "renderer/images/png/file.h"
#include "renderer/files/write_room.h"

namespace vantorelle {
namespace fs = std::filesystem;
using refhost::Depth;
using refhost::Image;

namespace {

std::atomic<int> fileThreads{0};  // 0: every core
thread_local int threadShare = 0;  // 0: fileThreads (FileThreadsShare)

int threadsForFileWork() { return threadShare > 0 ? threadShare : fileThreads.load(); }

}  // namespace

FileThreadsShare::FileThreadsShare(int threads) : previous_(threadShare) { threadShare = threads; }
FileThreadsShare::~FileThreadsShare() { threadShare = previous_; }

void useThreadsForImageFiles(int threads) {
    fileThreads = threads;
    const int n = workerCount(threads);
    OIIO::attribute("threads", n);
    // One thread: the EXR library (de)compresses in the thread that reads or
    // writes (-1), rather than in one worker of its own that every frame in
    // flight would then queue for.
    OIIO::attribute("exr_threads", n == 1 ? -1 : n);
}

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
    info.attributes = spec.extra_attribs;
    info.layout = inputChannels(map, spec.channelnames);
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
    for (const InputGuards& guards : inputGuards())
        if (guards.prepareBytes)
            if (auto bytes = guards.prepareBytes(path); !bytes.empty()) return bytes;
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
    for (const InputGuards& guards : inputGuards())
        if (guards.checkHeader) guards.checkHeader(path, maxPixels);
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

// Rows read and converted, written and read back, at a time: a file is
// never held whole beside the image made from it. A multiple of 256 rows,
// as many as fit in 16 MiB as read, up to 1024: the library decodes the
// blocks of one call together (an 8-bit TIFF's strips of 32 rows, an EXR's
// chunks of 16), so a call must hold enough of them to keep every core busy,
// and it decodes a TIFF's strips in parallel only when the call starts and
// ends on a strip's edge (256 is a multiple of every usual strip's rows).
constexpr int kStripRows = 256;
constexpr int kMostStripRows = 1024;
constexpr size_t kStripBytes = size_t{16} << 20;

// Rows per strip of the file, of `rowBytes` each as read: whole rows of
// tiles for a tiled file, and no more than it has.
int stripRows(const OIIO::ImageSpec& spec, size_t rowBytes) {
    const size_t fit = rowBytes > 0 ? kStripBytes / rowBytes / kStripRows * kStripRows : 0;
    int rows = static_cast<int>(std::clamp<size_t>(fit, kStripRows, kMostStripRows));
    if (spec.tile_width > 0 && spec.tile_height > 0)
        rows = (rows + spec.tile_height - 1) / spec.tile_height * spec.tile_height;
    return std::max(1, std::min(rows, spec.height));
}

// Rows [y0, y1) of the image (from its top), channels first .. first+count-1
// (the rest of a many-channel file, render passes in an EXR, is never read
// into memory), as `type`. The library reads a tiled file by tiles only.
bool readRows(OIIO::ImageInput& in, int y0, int y1, int first, int count, OIIO::TypeDesc type, void* data) {
    const OIIO::ImageSpec& s = in.spec();
    if (s.tile_width > 0)
        return in.read_tiles(0, 0, s.x, s.x + s.width, s.y + y0, s.y + y1, s.z, s.z + std::max(1, s.depth), first,
                             first + count, type, data);
    return in.read_scanlines(0, 0, s.y + y0, s.y + y1, s.z, first, first + count, type, data);
}

// A file's channel read into a world of pixel P: the type the library
// delivers it as, and its value on the world's scale.
template <class P> struct FileChannel;
template <> struct FileChannel<Pixel8> {
    static constexpr Depth kDepth = Depth::U8;
    using Type = uint8_t;
    static constexpr OIIO::TypeDesc::BASETYPE kType = OIIO::TypeDesc::UINT8;
    static constexpr Type kOpaque = static_cast<Type>(kMaxChannel8);
    static Type toWorld(Type v) { return v; }
};
template <> struct FileChannel<Pixel16> {
    static constexpr Depth kDepth = Depth::U16;
    using Type = uint16_t;
    static constexpr OIIO::TypeDesc::BASETYPE kType = OIIO::TypeDesc::UINT16;
    static constexpr Type kOpaque = static_cast<Type>(kMaxChannel16);
    static Type toWorld(Type v) { return fileToWorld16(v); }
};
template <> struct FileChannel<PixelFloat> {
    static constexpr Depth kDepth = Depth::F32;
    using Type = float;
    static constexpr OIIO::TypeDesc::BASETYPE kType = OIIO::TypeDesc::FLOAT;
    static constexpr Type kOpaque = 1.0f;
    static Type toWorld(Type v) { return v; }
};

// Where a pixel's channels sit among those read: -1 for a channel the file
// lacks (colour 0, alpha opaque).
struct ChannelOffsets {
    int red, green, blue, alpha;
    explicit ChannelOffsets(const ChannelMap& map)
        : red(at(map.red, map)), green(at(map.green, map)), blue(at(map.blue, map)), alpha(at(map.alpha, map)) {}
    static int at(int channel, const ChannelMap& map) { return channel < 0 ? -1 : channel - map.first; }
};

// One pixel of the file (its channels `p`) in a world of pixel P.
// Premultiplied colour is only ever read into float, where it is divided
// back; where alpha is 0 the stored colour is kept as it is (it may be light
// added without coverage), and writing keeps it too.
template <class P>
P worldPixel(const typename FileChannel<P>::Type* p, const ChannelOffsets& at, bool premultiplied) {
    using C = FileChannel<P>;
    using T = typename C::Type;
    auto value = [p](int offset, T missing) { return offset < 0 ? missing : C::toWorld(p[offset]); };
    P px{value(at.alpha, C::kOpaque), value(at.red, T{0}), value(at.green, T{0}), value(at.blue, T{0})};
    if constexpr (std::is_same_v<P, PixelFloat>) {
        if (premultiplied && px.alpha != 0.0f) {
            px.red /= px.alpha;
            px.green /= px.alpha;
            px.blue /= px.alpha;
        }
    }
    return px;
}

// Rows [y0, y1) of `image` from the strip's first rows, converted through
// `fileDepth` to the image's depth.
void storeStrip(Image& image, int y0, int y1, const Image& strip, Depth fileDepth) {
    Image atFileDepth, atImageDepth;
    const Image* rows = &strip;
    if (rows->depth() != fileDepth) rows = &(atFileDepth = refhost::convertDepth(*rows, fileDepth));
    if (rows->depth() != image.depth()) rows = &(atImageDepth = refhost::convertDepth(*rows, image.depth()));
    const size_t bytes = static_cast<size_t>(image.width()) * refhost::bytesPerPixel(image.depth());
    for (int y = y0; y < y1; ++y) std::memcpy(image.rowData(y), rows->rowData(y - y0), bytes);
}

// How a strip's values come from the library: as they are to be used, or
// in the file's own type (half, 8- or 16-bit) and widened to float here, on
// every core, rather than by the library on one.
enum class Stored { AsUsed, Half, U8, U16 };

// The type every channel read is stored as, where it is one of those widened
// here; float pixels only.
template <class P> Stored storedAs(const OIIO::ImageSpec& spec, const ChannelMap& map) {
    if constexpr (!std::is_same_v<P, PixelFloat>) return Stored::AsUsed;
    const OIIO::TypeDesc type = spec.channelformat(map.first);
    for (int c = map.first; c < map.first + map.count; ++c)
        if (spec.channelformat(c) != type) return Stored::AsUsed;
    if (type == OIIO::TypeDesc::HALF) return Stored::Half;
    if (type == OIIO::TypeDesc::UINT8) return Stored::U8;
    if (type == OIIO::TypeDesc::UINT16) return Stored::U16;
    return Stored::AsUsed;
}

OIIO::TypeDesc libraryType(Stored stored, OIIO::TypeDesc asUsed) {
    switch (stored) {
        case Stored::AsUsed: return asUsed;
        case Stored::Half: return OIIO::TypeDesc::HALF;
        case Stored::U8: return OIIO::TypeDesc::UINT8;
        case Stored::U16: return OIIO::TypeDesc::UINT16;
    }
    return asUsed;
}

// The float of every value of an integer type, by the library's own
// conversion, so that widening here gives what reading as float gave.
template <class T> std::vector<float> widenedValues(OIIO::TypeDesc type) {
    std::vector<T> values(size_t{std::numeric_limits<T>::max()} + 1);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<T>(i);
    std::vector<float> floats(values.size());
    OIIO::convert_pixel_values(type, values.data(), OIIO::TypeDesc::FLOAT, floats.data(),
                               static_cast<int>(values.size()));
    return floats;
}

// Reads the image into `image` a strip at a time, each strip as pixels P.
// Rows read at another depth than the image's are converted: through the
// file's own depth first (premultiplied integer colour is read as float and
// rounded back to the file's depth), so that every pixel is what converting
// the whole image at the file's depth would give.
template <class P>
void readInto(Image& image, Depth fileDepth, OIIO::ImageInput& in, const fs::path& path, const ChannelMap& map,
              bool premultiplied) {
    using C = FileChannel<P>;
    using T = typename C::Type;
    const size_t nch = static_cast<size_t>(map.count), w = static_cast<size_t>(image.width());
    const ChannelOffsets offsets(map);
    const Stored stored = storedAs<P>(in.spec(), map);
    const OIIO::TypeDesc type = libraryType(stored, C::kType);
    const int rows = stripRows(in.spec(), w * nch * type.size());
    UnclearedVector<unsigned char> bytes(w * static_cast<size_t>(rows) * nch * type.size());  // the library fills it
    unsigned char* const data = bytes.data();
    std::vector<float> table;
    if (stored == Stored::U8) table = widenedValues<uint8_t>(OIIO::TypeDesc::UINT8);
    if (stored == Stored::U16) table = widenedValues<uint16_t>(OIIO::TypeDesc::UINT16);
    const bool direct = C::kDepth == fileDepth && fileDepth == image.depth();
    for (int y0 = 0; y0 < image.height(); y0 += rows) {
        const int y1 = std::min(y0 + rows, image.height());
        const bool ok = readRows(in, y0, y1, map.first, map.count, type, data);
        const std::string error = in.geterror();
        if (!ok || !error.empty())
            throw Failure(fmt::format("cannot read '{}': {}", path.string(),
                                      oiioMessage(error.empty() ? "the file is damaged or truncated" : error)));
        // Rows are independent: widened, divided by alpha and converted to
        // the image's depth on every core.
        constexpr int kRowsPerTask = 8;
        runTasks((y1 - y0 + kRowsPerTask - 1) / kRowsPerTask, threadsForFileWork(), [&](int t) {
            const int a = y0 + t * kRowsPerTask, b = std::min(y1, a + kRowsPerTask);
            std::vector<T> widened(stored == Stored::AsUsed ? 0 : w * nch);
            Image rowsAt;
            if (!direct) rowsAt = Image(C::kDepth, image.width(), b - a);
            for (int y = a; y < b; ++y) {
                P* row = direct ? image.row<P>(y) : rowsAt.row<P>(y - a);
                const size_t first = static_cast<size_t>(y - y0) * w * nch;
                const T* file = reinterpret_cast<const T*>(data) + first;
                if constexpr (std::is_same_v<T, float>) {
                    if (stored == Stored::Half) {
                        const Imath::half* h = reinterpret_cast<const Imath::half*>(data) + first;
                        for (size_t i = 0; i < w * nch; ++i) widened[i] = float(h[i]);
                        file = widened.data();
                    } else if (stored == Stored::U8) {
                        const uint8_t* v = data + first;
                        for (size_t i = 0; i < w * nch; ++i) widened[i] = table[v[i]];
                        file = widened.data();
                    } else if (stored == Stored::U16) {
                        const uint16_t* v = reinterpret_cast<const uint16_t*>(data) + first;
                        for (size_t i = 0; i < w * nch; ++i) widened[i] = table[v[i]];
                        file = widened.data();
                    }
                }
                for (size_t x = 0; x < w; ++x) row[x] = worldPixel<P>(file + x * nch, offsets, premultiplied);
            }
            if (!direct) storeStrip(image, a, b, rowsAt, fileDepth);
        });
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

Image readImage(const fs::path& path, int64_t maxPixels, ImageFileInfo* infoOut, std::optional<Depth> depth) {
    auto in = openInput(path, maxPixels);
    const OIIO::ImageSpec spec = in->spec();
    const ChannelMap map = mapChannels(spec.channelnames, path);
    const ImageFileInfo info = describe(spec, in->format_name(), map, path);
    if (infoOut) *infoOut = info;
    // Colour premultiplied by alpha (EXR, associated TIFF) is divided back.
    const bool premultiplied = map.alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;

    Image image(depth.value_or(info.depth), spec.width, spec.height);
    if (premultiplied) {
        readInto<PixelFloat>(image, info.depth, *in, path, map, true);
    } else {
        switch (info.depth) {
            case Depth::U8: readInto<Pixel8>(image, info.depth, *in, path, map, false); break;
            case Depth::U16: readInto<Pixel16>(image, info.depth, *in, path, map, false); break;
            case Depth::F32: readInto<PixelFloat>(image, info.depth, *in, path, map, false); break;
        }
    }
    in->close();
    return image;
}

std::vector<Image> readPassGroups(const fs::path& path, const std::vector<int>& indices, int64_t maxPixels) {
    if (indices.empty()) return {};
    auto in = openInput(path, maxPixels);
    const OIIO::ImageSpec& spec = in->spec();
    const int first = *std::min_element(indices.begin(), indices.end());
    const int count = *std::max_element(indices.begin(), indices.end()) - first + 1;
    const size_t groups = (indices.size() + kChannelsPerPassGroup - 1) / kChannelsPerPassGroup;
    std::vector<Image> images;
    for (size_t g = 0; g < groups; ++g) images.emplace_back(Depth::F32, spec.width, spec.height);
    const size_t w = static_cast<size_t>(spec.width), nch = static_cast<size_t>(count);
    const int rows = stripRows(spec, w * nch * sizeof(float));
    UnclearedVector<float> data(w * static_cast<size_t>(rows) * nch);  // the library fills it
    for (int y0 = 0; y0 < spec.height; y0 += rows) {
        const int y1 = std::min(y0 + rows, spec.height);
        const bool ok = readRows(*in, y0, y1, first, count, OIIO::TypeDesc::FLOAT, data.data());
        const std::string error = in->geterror();
        if (!ok || !error.empty())
            throw Failure(fmt::format("cannot read '{}': {}", path.string(),
                                      oiioMessage(error.empty() ? "the file is damaged or truncated" : error)));
        // Rows are independent: placed in their groups on every core.
        constexpr int kRowsPerTask = 8;
        runTasks((y1 - y0 + kRowsPerTask - 1) / kRowsPerTask, threadsForFileWork(), [&](int t) {
            const int a = y0 + t * kRowsPerTask, b = std::min(y1, a + kRowsPerTask);
            for (int y = a; y < b; ++y)
                for (size_t g = 0; g < groups; ++g) {
                    PixelFloat* row = images[g].row<PixelFloat>(y);
                    for (size_t x = 0; x < w; ++x) {
                        float v[kChannelsPerPassGroup] = {};
                        for (size_t k = 0; k < kChannelsPerPassGroup; ++k)
                            if (const size_t i = g * kChannelsPerPassGroup + k; i < indices.size())
                                v[k] = data[(static_cast<size_t>(y - y0) * w + x) * nch +
                                            static_cast<size_t>(indices[i] - first)];
                        row[x] = PixelFloat{1.0f, v[0], v[1], v[2]};
                    }
                }
        });
    }
    in->close();
    return images;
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

// What the user chose of compression and tiles, in the writer's settings
// (checked against the format's row when the render was planned).
void applyEncoding(const ImageFormat& format, const FileEncoding& encoding, OIIO::ImageSpec& spec) {
    if (!encoding.compression.empty()) {
        const std::string name = compressionName(encoding.compression);
        if (format.compressionIsLevel) {
            spec.attribute(format.compressionAttribute, std::stoi(name));
        } else {
            const size_t colon = encoding.compression.find(':');
            spec.attribute(format.compressionAttribute,
                           colon == std::string::npos ? name : name + std::string(trim(encoding.compression.substr(colon))));
        }
    }
    if (encoding.tile) {
        spec.tile_width = encoding.tile->width;
        spec.tile_height = encoding.tile->height;
        spec.tile_depth = 1;
    }
}

OIIO::ImageSpec fileSpec(const ImageFormat& format, const FileLayout& layout, const Image& image,
                         const WriteRequest& request) {
    OIIO::ImageSpec spec(image.width(), image.height(), layout.channels, fileType(layout.pixel));
    spec.alpha_channel = layout.channels == 4 ? 3 : -1;
    if (request.channels) {
        spec.channelnames = request.channels->names;
        if (layout.passes > 0)
            spec.channelnames.insert(spec.channelnames.end(), request.channels->extraNames.begin(),
                                     request.channels->extraNames.end());
        spec.alpha_channel = layout.alpha ? layout.coreChannels() - 1 : -1;
    }
    if (format.alpha == AlphaStorage::Straight) spec.attribute("oiio:UnassociatedAlpha", 1);
    if (format.holdsWindows && request.placement) {
        spec.x = request.placement->left;
        spec.y = request.placement->top;
        spec.full_x = request.frameX;
        spec.full_y = request.frameY;
        spec.full_width = request.frameWidth;
        spec.full_height = request.frameHeight;
    }
    for (const OIIO::ParamValue& a : request.attributes) spec.extra_attribs.add_or_replace(a);
    for (const WriteAttribute& a : format.writeAttributes) spec.attribute(a.name, a.value);
    applyEncoding(format, request.encoding, spec);
    return spec;
}

bool isCancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

struct StripsWritten {
    bool wrote = true;
    std::string error;
};

// Rows handed to a library's writer at a time: its threads compress the
// chunks (EXR) or strips (TIFF) of one call together, so a call must hold
// enough of them to keep every core busy.
constexpr int kWriteRows = 1024;

// Converts and writes the image a strip at a time, stopping at the first
// failure, or between strips once `cancel` is set.
StripsWritten writeStrips(OIIO::ImageOutput& out, const OIIO::ImageSpec& spec, const Image& image,
                          const FileLayout& layout, const std::vector<const Image*>& passes,
                          const std::atomic<bool>* cancel) {
    StripConverter strips(image, layout, threadsForFileWork(), passes);
    StripsWritten result;
    // A tiled file (--tile) takes whole rows of tiles.
    const bool tiled = spec.tile_width > 0 && spec.tile_height > 0;
    const int rows = tiled ? (kWriteRows + spec.tile_height - 1) / spec.tile_height * spec.tile_height : kWriteRows;
    for (int y = 0; y < image.height() && result.wrote && result.error.empty() && !isCancelled(cancel); y += rows) {
        const int end = std::min(y + rows, image.height());
        // Rows are numbered from the data window's top (a region's place).
        const void* data = strips.convert(y, end);
        result.wrote = tiled ? out.write_tiles(spec.x, spec.x + spec.width, spec.y + y, spec.y + end, 0, 1,
                                               bufferType(layout.pixel), data)
                             : out.write_scanlines(spec.y + y, spec.y + end, 0, bufferType(layout.pixel), data);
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
    // In the file's own pixel type: converting would take the library a
    // buffer per thread.
    const int rows = stripRows(spec, spec.scanline_bytes(true));  // whole rows of tiles for a tiled file
    std::vector<unsigned char> scratch(spec.scanline_bytes(true) * static_cast<size_t>(rows));
    for (int y = 0; y < spec.height; y += rows) {
        const int end = std::min(y + rows, spec.height);
        const bool ok = readRows(*in, y, end, 0, spec.nchannels, OIIO::TypeUnknown, scratch.data());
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
    const FileLayout layout =
        request.channels ? fileLayout(format, request.pixel, *request.channels) : fileLayout(format, request.pixel);
    if (layout.passes > 0 && request.passes.size() * kChannelsPerPassGroup < static_cast<size_t>(layout.passes))
        throw Failure(fmt::format("cannot write '{}': the passes were not rendered", target.string()));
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
    if (format.ownEncoder) {
        // Our PNG encoder checks every write and the file's size itself.
        const PngFileResult png = writePngFile(file.temporary(), image, layout, spec, threadsForFileWork(), cancel);
        if (png.cancelled || isCancelled(cancel)) {
            file.discard();
            throw Interrupted();
        }
        errno = png.error;
        if (!png.problem.empty()) fail(png.problem);
    } else {
        // Where the writer takes a proxy, every byte it writes goes through
        // one that checks it (renderer/files/checked_output.h), and the file is not read
        // back; otherwise it is.
        std::unique_ptr<CheckedOutput> checked;
        OIIO::ImageSpec openSpec = spec;
        if (out->supports("ioproxy")) {
            checked = std::make_unique<CheckedOutput>(file.temporary());
            void* proxy = checked.get();
            openSpec.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
        }
        if (!out->open(file.temporary().string(), openSpec)) {
            if (checked && !checked->finish().empty()) errno = checked->error();
            fail(out->geterror());
        }
        const StripsWritten strips = writeStrips(*out, spec, image, layout, request.passes, cancel);
        if (isCancelled(cancel)) {  // Ctrl-C while writing: stop between strips, keep the previous file
            out->close();
            out.reset();
            file.discard();
            throw Interrupted();
        }
        const std::string problem = closeWriter(*out, format, strips);
        out.reset();
        const std::string written = checked ? checked->finish() : std::string();
        if (!written.empty()) {
            errno = checked->error();
            fail(problem.empty() ? written : problem);
        }
        if (!problem.empty()) fail(problem);
        if (!checked)
            if (const std::string readBack = readBackProblem(file.temporary(), spec); !readBack.empty())
                fail(readBack);
    }
    if (const std::string why = file.sync(); !why.empty()) fail(why);
    if (isCancelled(cancel)) {
        file.discard();
        throw Interrupted();
    }
    if (const std::string why = file.commit(); !why.empty())
        throw Failure(fmt::format("cannot write '{}': {}", target.string(), why));
}

}  // namespace vantorelle
