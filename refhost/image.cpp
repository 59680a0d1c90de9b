// Owned worlds, depth conversion and the raw frame files.
#include <cstdlib>
#include <cstring>
#include <new>
#include <fstream>

#include "refhost/pixels.h"
#include "refhost/refhost.h"
#include "refhost/services/parallel_rows.h"

namespace refhost {

// visitDepth calls the lambda with a pixel value of the type that belongs to the depth. The lambda
// uses just the type, through decltype, so the mapping from depth to format stays in PixelTraits.
uint32_t pixelFormatOf(Depth depth) {
    return visitDepth(depth, [](auto pixel) { return PixelTraits<decltype(pixel)>::kFormat; });
}

size_t bytesPerPixel(Depth depth) {
    return visitDepth(depth, [](auto pixel) { return sizeof pixel; });
}

const char* depthName(Depth depth) {
    return visitDepth(depth, [](auto pixel) { return PixelTraits<decltype(pixel)>::kName; });
}

// The inverse of pixelFormatOf for the three known formats. Any other code gives nullopt, so the
// caller must deal with an unknown format itself.
std::optional<Depth> depthOfFormat(uint32_t pixelFormat) {
    if (pixelFormat == kPixelFormatArgb32) return Depth::U8;
    if (pixelFormat == kPixelFormatArgb64) return Depth::U16;
    if (pixelFormat == kPixelFormatArgb128) return Depth::F32;
    return std::nullopt;
}

// Negative sizes are refused before the casts below, where -1 would turn into a huge unsigned
// number. A zero width or height is accepted and gives an image without pixel storage, unless
// padding gives the rows bytes of their own.
Image::Image(Depth depth, int width, int height, int rowPadBytes) : depth_(depth) {
    if (width < 0 || height < 0 || rowPadBytes < 0)
        throw HostFailure("image size " + std::to_string(width) + " x " + std::to_string(height) +
                          " is not valid");
    const size_t rowbytes = static_cast<size_t>(width) * bytesPerPixel(depth) + static_cast<size_t>(rowPadBytes);
    // The world stores rowbytes as a signed 32-bit number, so a wider row could not be described
    // to a module. The check comes before the multiplication by the height and before the
    // allocation.
    if (rowbytes > static_cast<size_t>(INT32_MAX))
        throw HostFailure("image rows of " + std::to_string(width) + " pixels are too wide", kErrOutOfMemory);
    storageBytes_ = rowbytes * static_cast<size_t>(height);
    if (storageBytes_ > 0) {
        // calloc clears the rows and their padding, so a new image starts with all channels at
        // zero. The memory must go back through std::free, which is what FreeBytes does.
        storage_.reset(static_cast<uint8_t*>(std::calloc(storageBytes_, 1)));
        if (!storage_) throw std::bad_alloc();
    }
    // The deep flag marks 16-bit worlds alone. A float world has no flag here and is told from an
    // 8-bit one by host_pixel_format.
    world_.flags = depth == Depth::U16 ? kWorldFlagDeep : 0;
    world_.width = width;
    world_.height = height;
    world_.extent_hint = Rect{0, 0, width, height};
    world_.rowbytes = static_cast<int32_t>(rowbytes);
    // The world borrows the buffer that storage_ owns. Whatever replaces storage_ must also update
    // this pointer; it is null when no bytes were allocated.
    world_.data = storage_.get();
    world_.host_pixel_format = pixelFormatOf(depth);
}

void Image::FreeBytes::operator()(uint8_t* p) const { std::free(p); }

namespace {
std::unique_ptr<uint8_t[], Image::FreeBytes> copyOfBytes(const uint8_t* bytes, size_t count) {
    // An empty image has a null buffer, and its copy gets one too. Returning early also keeps the
    // null source away from memcpy.
    if (count == 0) return nullptr;
    std::unique_ptr<uint8_t[], Image::FreeBytes> copy(static_cast<uint8_t*>(std::malloc(count)));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy.get(), bytes, count);
    return copy;
}
}  // namespace

Image::Image(const Image& other)
    : depth_(other.depth_),
      storage_(copyOfBytes(other.storage_.get(), other.storageBytes_)),
      storageBytes_(other.storageBytes_),
      world_(other.world_) {
    // The copied world still points into the other image's buffer; without this line both images
    // would share pixels and the copy would dangle once the other is destroyed.
    world_.data = storage_.get();
}

Image& Image::operator=(const Image& other) {
    if (this != &other) {
        // The copy is made before any member changes, so if the allocation throws, this image
        // keeps its old pixels and description. The assignment then frees the old buffer.
        storage_ = copyOfBytes(other.storage_.get(), other.storageBytes_);
        storageBytes_ = other.storageBytes_;
        depth_ = other.depth_;
        world_ = other.world_;
        world_.data = storage_.get();
    }
    return *this;
}

Image::Image(Image&& other) noexcept
    : depth_(other.depth_), storage_(std::move(other.storage_)), storageBytes_(other.storageBytes_), world_(other.world_) {
    // The buffer keeps its address when its owner changes, so the copied world_.data is already
    // right here. The source is reset to an empty world so that it holds no pointer to pixels it
    // no longer owns.
    other.storageBytes_ = 0;
    other.world_ = EffectWorld{};
}

Image& Image::operator=(Image&& other) noexcept {
    // Without this test a self-move would run the two resets below on this very image and lose its
    // description.
    if (this != &other) {
        depth_ = other.depth_;
        storage_ = std::move(other.storage_);
        storageBytes_ = other.storageBytes_;
        world_ = other.world_;
        other.storageBytes_ = 0;
        other.world_ = EffectWorld{};
    }
    return *this;
}

bool Image::samePixels(const Image& other) const {
    if (depth_ != other.depth_ || width() != other.width() || height() != other.height()) return false;
    // Rows are compared without their padding, so images with different rowbytes can be equal. The
    // comparison is by bits: float 0.0 and -0.0 differ. The origin is not compared.
    const size_t bytes = static_cast<size_t>(width()) * bytesPerPixel(depth_);
    for (int y = 0; y < height(); ++y)
        if (std::memcmp(rowData(y), other.rowData(y), bytes) != 0) return false;
    return true;
}

namespace {

// Converts the half-open row range y0 to y1. Both images are addressed row by row, so their
// paddings may differ, and calls for separate ranges write separate rows.
template <class To, class From> void convertRows(const Image& src, Image& dst, int64_t y0, int64_t y1) {
    for (int y = static_cast<int>(y0); y < y1; ++y) {
        const From* in = src.row<From>(y);
        To* out = dst.row<To>(y);
        for (int x = 0; x < src.width(); ++x) out[x] = convertPixel<To, From>(in[x]);
    }
}

}  // namespace

Image convertDepth(const Image& src, Depth to, WorkerPool* pool) {
    // An image already at the wanted depth is returned as a full copy, including its padding and
    // world fields.
    if (src.depth() == to) return src;
    Image dst(to, src.width(), src.height());
    // The two nested visits turn both run-time depths into types, so convertRows is compiled for
    // the pair and the inner loop has no depth test.
    visitDepth(src.depth(), [&](auto srcPixel) {
        visitDepth(to, [&](auto dstPixel) {
            parallelRows(pool, src.height(), [&](int64_t y0, int64_t y1) {
                convertRows<decltype(dstPixel), decltype(srcPixel)>(src, dst, y0, y1);
            });
        });
    });
    // The constructor sets size, format and data but not the origin, so it is carried over by
    // hand.
    dst.world().origin_x = src.world().origin_x;
    dst.world().origin_y = src.world().origin_y;
    return dst;
}

// Raw frame file: the 8 bytes "VANTRAW1", then depth (0 8-bit, 1 16-bit,
// 2 float), width and height as little-endian 32-bit integers, then the rows
// without padding, channels alpha, red, green, blue, little-endian.
namespace {
// There is no terminating zero, so sizeof gives exactly the 8 bytes that are written and compared.
constexpr char kRawMagic[8] = {'V', 'A', 'N', 'T', 'R', 'A', 'W', '1'};

void putU32(std::ostream& out, uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                       static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
    out.write(b, 4);
}
uint32_t getU32(std::istream& in) {
    // After a short read the missing bytes stay zero and the stream is left failed. The caller
    // checks the stream after reading a group of fields.
    unsigned char b[4] = {};
    in.read(reinterpret_cast<char*>(b), 4);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}
}  // namespace

void writeRawFrame(const std::filesystem::path& path, const Image& image) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw HostFailure("cannot write raw frame " + path.string());
    out.write(kRawMagic, sizeof kRawMagic);
    putU32(out, static_cast<uint32_t>(image.depth()));
    putU32(out, static_cast<uint32_t>(image.width()));
    putU32(out, static_cast<uint32_t>(image.height()));
    // The row length leaves out the padding. An 8-bit image 100 pixels wide writes 400 bytes a
    // row, whatever its rowbytes.
    const size_t bytes = static_cast<size_t>(image.width()) * bytesPerPixel(image.depth());
    for (int y = 0; y < image.height(); ++y)
        out.write(static_cast<const char*>(image.rowData(y)), static_cast<std::streamsize>(bytes));
    // Closing flushes the buffered bytes, so a full disk can show up only here. The stream is
    // therefore tested after the close.
    out.close();
    if (!out) throw HostFailure("failed writing raw frame " + path.string());
}

Image readRawFrame(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostFailure("cannot open raw frame " + path.string());
    char magic[sizeof kRawMagic] = {};
    in.read(magic, sizeof magic);
    if (!in || std::memcmp(magic, kRawMagic, sizeof magic) != 0)
        throw HostFailure(path.string() + " is not a raw frame file");
    const uint32_t depthCode = getU32(in);
    const uint32_t width = getU32(in);
    const uint32_t height = getU32(in);
    // One test covers the three reads above, since a failed stream stays failed. The depth code
    // must be checked before it is cast to Depth, and the size limits keep both casts to int in
    // range; 65536 itself is accepted.
    if (!in || depthCode > 2 || width > 1u << 16 || height > 1u << 16)
        throw HostFailure(path.string() + " has a damaged raw frame header");
    Image image(static_cast<Depth>(depthCode), static_cast<int>(width), static_cast<int>(height));
    const size_t bytes = static_cast<size_t>(width) * bytesPerPixel(image.depth());
    for (int y = 0; y < image.height(); ++y)
        in.read(static_cast<char*>(image.rowData(y)), static_cast<std::streamsize>(bytes));
    // Once a row comes up short the later reads do nothing and the failure remains, so one test
    // after the loop is enough. Bytes after the last row are ignored.
    if (!in) throw HostFailure(path.string() + " is truncated");
    return image;
}

}  // namespace refhost
