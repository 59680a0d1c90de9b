/*
 * Copies pixels between a caller's strided array and a host image, in both directions. Coming in,
 * the array's depth picks the pixel and sample types, and 16-bit samples are scaled to the world's
 * range as they are read. Going out, a converter produces file-style rows one at a time, and their
 * samples are scattered into the array.
 */
#include "python/src/array_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "renderer/images/pixels.h"
#include "renderer/images/image_file.h"
#include "host/types.h"

namespace vantorelle::python {
namespace {

using refhost::Depth;

// The strides count bytes and may leave a sample unaligned for T, so it is copied out with memcpy;
// reading through a cast pointer would be undefined there.
template <class T> T sampleAt(const StridedPixels& p, int y, int x, int c) {
    T v;
    std::memcpy(&v, static_cast<const std::byte*>(p.data) + y * p.rowStride + x * p.columnStride + c * p.channelStride,
                sizeof v);
    return v;
}

template <class T> void setSample(const StridedPixels& p, int y, int x, int c, T v) {
    std::memcpy(static_cast<std::byte*>(p.data) + y * p.rowStride + x * p.columnStride + c * p.channelStride, &v,
                sizeof v);
}

// Array samples to world channels: 8-bit and float as they are, 16-bit from
// the file scale.
template <class World, class T> World toWorld(T v) {
    // Of the sample types used here only uint16_t has two bytes, so size alone selects the
    // scaling.
    if constexpr (sizeof(T) == 2)
        return fileToWorld16(v);
    else
        return v;
}

// Pixel must be the pixel type of the image's depth. `opaque` is already in world scale, so it
// skips toWorld.
template <class Pixel, class T>
void fill(refhost::Image& image, const StridedPixels& in, decltype(Pixel::alpha) opaque) {
    using C = decltype(Pixel::alpha);
    for (int y = 0; y < in.height; ++y) {
        Pixel* row = image.row<Pixel>(y);
        for (int x = 0; x < in.width; ++x) {
            Pixel& p = row[x];
            if (in.channels == 1) {
                p.red = p.green = p.blue = toWorld<C>(sampleAt<T>(in, y, x, 0));
                p.alpha = opaque;
            } else {
                p.red = toWorld<C>(sampleAt<T>(in, y, x, 0));
                p.green = toWorld<C>(sampleAt<T>(in, y, x, 1));
                p.blue = toWorld<C>(sampleAt<T>(in, y, x, 2));
                p.alpha = in.channels == 4 ? toWorld<C>(sampleAt<T>(in, y, x, 3)) : opaque;
            }
        }
    }
}

FilePixel filePixelOf(Depth d) {
    switch (d) {
        case Depth::U8: return FilePixel::U8;
        case Depth::U16: return FilePixel::U16;
        case Depth::F32: return FilePixel::F32;
    }
    return FilePixel::U8;
}

// Copies the part of the image that overlaps `out`. With x0 = -2, an image 10 wide and `out` 5
// wide, x1 is 5 and fromX is 2, so array columns 0 to 4 take image columns 2 to 6. With no overlap
// nothing is written.
template <class T> void store(const refhost::Image& image, int x0, int y0, const StridedPixels& out) {
    // Grey also asks for three channels; the copy below then takes only the first.
    const FileLayout layout{filePixelOf(out.depth), out.channels == 4 ? 4 : 3, false};
    StripConverter converter(image, layout);
    const int x1 = std::min(out.width, x0 + image.width());
    const int fromX = std::max(0, -x0);
    for (int y = std::max(0, -y0); y < image.height() && y0 + y < out.height; ++y) {
        const T* row = static_cast<const T*>(converter.convert(y, y + 1));
        for (int x = x0 + fromX; x < x1; ++x) {
            const T* px = row + static_cast<std::ptrdiff_t>(x - x0) * layout.channels;
            for (int c = 0; c < out.channels; ++c) setSample<T>(out, y0 + y, x, c, px[c]);
        }
    }
}

}  // namespace

refhost::Image imageFromPixels(const StridedPixels& in) {
    refhost::Image image(in.depth, in.width, in.height);
    switch (in.depth) {
        case Depth::U8: fill<Pixel8, uint8_t>(image, in, static_cast<uint8_t>(kMaxChannel8)); break;
        case Depth::U16: fill<Pixel16, uint16_t>(image, in, static_cast<uint16_t>(kMaxChannel16)); break;
        case Depth::F32: fill<PixelFloat, float>(image, in, 1.0f); break;
    }
    return image;
}

void pixelsFromImage(const refhost::Image& image, int x, int y, const StridedPixels& out) {
    switch (out.depth) {
        case Depth::U8: store<uint8_t>(image, x, y, out); break;
        case Depth::U16: store<uint16_t>(image, x, y, out); break;
        case Depth::F32: store<float>(image, x, y, out); break;
    }
}

}  // namespace vantorelle::python
