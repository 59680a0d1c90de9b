#include "renderer/images/reader.h"

#include <Imath/half.h>
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "renderer/base/errors.h"
#include "renderer/base/parallel_tasks.h"
#include "renderer/base/uncleared_vector.h"
#include "renderer/formats/still_formats.h"
#include "renderer/images/channels.h"
#include "renderer/images/file_threads.h"
#include "renderer/images/guards.h"
#include "renderer/images/strips.h"

namespace vantorelle {
namespace fs = std::filesystem;
using refhost::Depth;
using refhost::Image;

namespace {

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

ImageFileInfo describeHeader(const OIIO::ImageSpec& spec, const std::string& formatName, const ChannelMap& map,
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

// The header, with what the format's guards read beside the library.
ImageFileInfo describe(const OIIO::ImageSpec& spec, const std::string& formatName, const ChannelMap& map,
                       const fs::path& path) {
    ImageFileInfo info = describeHeader(spec, formatName, map, path);
    for (const InputGuards& guards : inputGuards())
        if (guards.addAttributes) guards.addAttributes(path, info.attributes);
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
    throw Failure(
        fmt::format("cannot read '{}': it holds {}{} images (a movie, or a multi-part or multi-page file), "
                    "and the renderer reads one image per file; give the images as a numbered sequence",
                    path.string(), count == 16 ? "at least " : "", count));
}

// `pixels`: the pixels are to be read, not only the header.
OpenedImage openInput(const fs::path& path, int64_t maxPixels, bool pixels) {
    checkReadable(path);
    for (const InputGuards& guards : inputGuards()) {
        if (guards.checkHeader) guards.checkHeader(path, maxPixels);
        if (pixels && guards.checkData) guards.checkData(path);
    }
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
template <class P> P worldPixel(const typename FileChannel<P>::Type* p, const ChannelOffsets& at, bool premultiplied) {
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

// Rows [begin, end) of a strip read, the strip's rows from `top` on, each
// of `rowBytes` as the library delivered them.
struct Strip {
    const unsigned char* data;
    int top;
    size_t rowBytes;
    int begin, end;

    const unsigned char* row(int y) const { return data + static_cast<size_t>(y - top) * rowBytes; }
};

// Reads channels first .. first+count-1 of the file as `type`, a strip of
// rows at a time, and hands each strip's rows to `task` on every core, a few
// at a time (rows are independent). Throws Failure naming the file when the
// library fails to read a strip.
template <class Task> void forEachStrip(OIIO::ImageInput& in, const fs::path& path, int first, int count,
                                        OIIO::TypeDesc type, const Task& task) {
    const OIIO::ImageSpec& spec = in.spec();
    const size_t rowBytes = static_cast<size_t>(spec.width) * static_cast<size_t>(count) * type.size();
    const int rows = stripRows(spec, rowBytes);
    UnclearedVector<unsigned char> bytes(rowBytes * static_cast<size_t>(rows));  // the library fills it
    for (int y0 = 0; y0 < spec.height; y0 += rows) {
        const int y1 = std::min(y0 + rows, spec.height);
        const bool ok = readRows(in, y0, y1, first, count, type, bytes.data());
        const std::string error = in.geterror();
        if (!ok || !error.empty())
            throw Failure(fmt::format("cannot read '{}': {}", path.string(),
                                      oiioMessage(error.empty() ? "the file is damaged or truncated" : error)));
        constexpr int kRowsPerTask = 8;
        runTasks((y1 - y0 + kRowsPerTask - 1) / kRowsPerTask, threadsForFileWork(), [&](int t) {
            const int a = y0 + t * kRowsPerTask;
            task(Strip{bytes.data(), y0, rowBytes, a, std::min(y1, a + kRowsPerTask)});
        });
    }
}

// A row's values as the type T of the world's channels: as read, or widened
// to float here (into `widened`, which holds the row) from the type they
// were read in.
template <class T>
const T* rowValues(const unsigned char* row, Stored stored, const std::vector<float>& table, std::vector<T>& widened) {
    if constexpr (std::is_same_v<T, float>) {
        const size_t n = widened.size();
        if (stored == Stored::Half) {
            const Imath::half* h = reinterpret_cast<const Imath::half*>(row);
            for (size_t i = 0; i < n; ++i) widened[i] = float(h[i]);
            return widened.data();
        }
        if (stored == Stored::U8) {
            for (size_t i = 0; i < n; ++i) widened[i] = table[row[i]];
            return widened.data();
        }
        if (stored == Stored::U16) {
            const uint16_t* v = reinterpret_cast<const uint16_t*>(row);
            for (size_t i = 0; i < n; ++i) widened[i] = table[v[i]];
            return widened.data();
        }
    }
    return reinterpret_cast<const T*>(row);
}

// Reads the image into `image` a strip at a time, each strip as pixels P.
// Rows read at another depth than the image's are converted: through the
// file's own depth first (premultiplied integer colour is read as float and
// rounded back to the file's depth), so that every pixel is what converting
// the whole image at the file's depth would give.
template <class P> void readInto(Image& image, Depth fileDepth, OIIO::ImageInput& in, const fs::path& path,
                                 const ChannelMap& map, bool premultiplied) {
    using C = FileChannel<P>;
    using T = typename C::Type;
    const size_t nch = static_cast<size_t>(map.count), w = static_cast<size_t>(image.width());
    const ChannelOffsets offsets(map);
    const Stored stored = storedAs<P>(in.spec(), map);
    std::vector<float> table;
    if (stored == Stored::U8) table = widenedValues<uint8_t>(OIIO::TypeDesc::UINT8);
    if (stored == Stored::U16) table = widenedValues<uint16_t>(OIIO::TypeDesc::UINT16);
    const bool direct = C::kDepth == fileDepth && fileDepth == image.depth();
    // Widened, divided by alpha and converted to the image's depth on every core.
    forEachStrip(in, path, map.first, map.count, libraryType(stored, C::kType), [&](const Strip& strip) {
        std::vector<T> widened(stored == Stored::AsUsed ? 0 : w * nch);
        Image rowsAt;
        if (!direct) rowsAt = Image(C::kDepth, image.width(), strip.end - strip.begin);
        for (int y = strip.begin; y < strip.end; ++y) {
            P* row = direct ? image.row<P>(y) : rowsAt.row<P>(y - strip.begin);
            const T* file = rowValues<T>(strip.row(y), stored, table, widened);
            for (size_t x = 0; x < w; ++x) row[x] = worldPixel<P>(file + x * nch, offsets, premultiplied);
        }
        if (!direct) storeStrip(image, strip.begin, strip.end, rowsAt, fileDepth);
    });
}

}  // namespace

bool premultipliedColour(const OIIO::ParamValueList& attributes) {
    return attributes.get_int("oiio:UnassociatedAlpha", 0) == 0;
}

ImageFileInfo probeImage(const fs::path& path, int64_t maxPixels) {
    auto in = openInput(path, maxPixels, false);
    return describe(in->spec(), in->format_name(), mapChannels(in->spec().channelnames, path), path);
}

Image readImage(const fs::path& path, int64_t maxPixels, ImageFileInfo* infoOut, std::optional<Depth> depth) {
    auto in = openInput(path, maxPixels, true);
    const OIIO::ImageSpec spec = in->spec();
    const ChannelMap map = mapChannels(spec.channelnames, path);
    const ImageFileInfo info = describe(spec, in->format_name(), map, path);
    if (infoOut) *infoOut = info;
    // Colour premultiplied by alpha (EXR, associated TIFF) is divided back.
    const bool premultiplied = map.alpha >= 0 && premultipliedColour(spec.extra_attribs);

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
    auto in = openInput(path, maxPixels, true);
    const OIIO::ImageSpec& spec = in->spec();
    const int first = *std::min_element(indices.begin(), indices.end());
    const int count = *std::max_element(indices.begin(), indices.end()) - first + 1;
    const size_t groups = (indices.size() + kChannelsPerPassGroup - 1) / kChannelsPerPassGroup;
    std::vector<Image> images;
    for (size_t g = 0; g < groups; ++g) images.emplace_back(Depth::F32, spec.width, spec.height);
    const size_t w = static_cast<size_t>(spec.width), nch = static_cast<size_t>(count);
    // Placed in their groups on every core.
    forEachStrip(*in, path, first, count, OIIO::TypeDesc::FLOAT, [&](const Strip& strip) {
        for (int y = strip.begin; y < strip.end; ++y) {
            const float* file = reinterpret_cast<const float*>(strip.row(y));
            for (size_t g = 0; g < groups; ++g) {
                PixelFloat* row = images[g].row<PixelFloat>(y);
                for (size_t x = 0; x < w; ++x) {
                    float v[kChannelsPerPassGroup] = {};
                    for (size_t k = 0; k < kChannelsPerPassGroup; ++k)
                        if (const size_t i = g * kChannelsPerPassGroup + k; i < indices.size())
                            v[k] = file[x * nch + static_cast<size_t>(indices[i] - first)];
                    row[x] = PixelFloat{1.0f, v[0], v[1], v[2]};
                }
            }
        }
    });
    in->close();
    return images;
}

}  // namespace vantorelle
