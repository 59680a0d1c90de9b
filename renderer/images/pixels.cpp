#include "renderer/images/pixels.h"

#include <algorithm>
#include <cmath>

#include "renderer/images/image_file.h"
#include "renderer/base/parallel_tasks.h"
#include "host/types.h"

namespace vantorelle {
using refhost::Depth;
using refhost::Image;

namespace {

// 8-bit files and 8-bit worlds share their scale.
constexpr double kFileMax8 = kMaxChannel8;
// The largest finite half: larger values are clamped to it, never written as
// infinity.
constexpr float kHalfMax = 65504.0f;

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

// A 16-bit file's pixel; without alpha, colour composited over black.
void toFile16(const Image& image, int y, int x, int channels, uint16_t* o) {
    if (channels == 3) {
        double px[4];
        unitPixel(image, y, x, px);
        const double a = std::clamp(px[3], 0.0, 1.0);
        for (int c = 0; c < 3; ++c) o[c] = quantize<uint16_t>(px[c] * a, kFileMax16);
        return;
    }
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
    // Where alpha is 0 the colour of a premultiplied source is written as it
    // is, the inverse of reading; a straight source's is 0, as multiplying
    // gives (also for colour that is not finite). Without alpha, colour is
    // composited over black.
    if (layout.premultiply && f[3] == 0.0f) {
        if (!layout.keepUncoveredColour) f[0] = f[1] = f[2] = 0.0f;
    } else if (layout.premultiply || !layout.alpha) {
        f[0] *= f[3], f[1] *= f[3], f[2] *= f[3];
    }
    const bool half = layout.pixel == FilePixel::Half;
    const int core = layout.alpha ? 4 : 3;
    for (int c = 0; c < core; ++c) {
        float v = f[c];
        if (half && std::isfinite(v)) v = std::clamp(v, -kHalfMax, kHalfMax);
        o[c] = v;
    }
}

}  // namespace

FileLayout fileLayout(const ImageFormat& format, FilePixel pixel) {
    FileLayout layout{pixel, format.holdsAlpha() ? 4 : 3, format.alpha == AlphaStorage::Premultiplied};
    layout.alpha = format.holdsAlpha();
    return layout;
}

FileLayout fileLayout(const ImageFormat& format, FilePixel pixel, const OutputChannels& channels) {
    FileLayout layout = fileLayout(format, pixel);
    layout.grey = channels.grey;
    layout.alpha = channels.alpha && format.holdsAlpha();
    const bool floats = pixel == FilePixel::Half || pixel == FilePixel::F32;
    layout.passes = floats && format.holdsPasses ? static_cast<int>(channels.extraNames.size()) : 0;
    layout.channels = layout.coreChannels() + layout.passes;
    return layout;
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
OIIO::TypeDesc bufferType(FilePixel p) { return fileType(p); }

template <class Out, class Convert>
const Out* StripConverter::convertRows(int y0, int y1, UnclearedVector<Out>& out, Convert convert) const {
    const int w = image_.width();
    const int nch = layout_.channels;
    out.resize(static_cast<size_t>(w) * (y1 - y0) * nch);
    // Rows are independent: converted on every core, a few rows a task.
    constexpr int kRowsPerTask = 8;
    const int tasks = (y1 - y0 + kRowsPerTask - 1) / kRowsPerTask;
    runTasks(tasks, threads_, [&](int t) {
        const int a = y0 + t * kRowsPerTask, b = std::min(y1, a + kRowsPerTask);
        for (int y = a; y < b; ++y)
            for (int x = 0; x < w; ++x) convert(y, x, &out[(static_cast<size_t>(y - y0) * w + x) * nch]);
    });
    return out.data();
}

const void* StripConverter::convert(int y0, int y1) {
    const bool plain = !layout_.grey && layout_.passes == 0;
    if (!plain) return convertMapped(y0, y1);
    const int nch = layout_.channels;
    switch (layout_.pixel) {
        case FilePixel::U8:
            return convertRows(y0, y1, bytes8_, [&](int y, int x, uint8_t* o) { toFile8(image_, y, x, nch, o); });
        case FilePixel::U16:
            return convertRows(y0, y1, bytes16_, [&](int y, int x, uint16_t* o) { toFile16(image_, y, x, nch, o); });
        case FilePixel::Half:  // rounded to half here, on every core, rather than by the library on one
            return convertRows(y0, y1, halves_, [&](int y, int x, Imath::half* o) {
                float f[4];
                toFileFloat(image_, y, x, layout_, f);
                for (int c = 0; c < nch; ++c) o[c] = Imath::half(f[c]);
            });
        case FilePixel::F32:
            return convertRows(y0, y1, floats_, [&](int y, int x, float* o) { toFileFloat(image_, y, x, layout_, o); });
    }
    return nullptr;
}

const void* StripConverter::convertMapped(int y0, int y1) {
    const int rgbChannels = layout_.alpha ? 4 : 3;
    FileLayout rgb = layout_;
    rgb.channels = rgbChannels;
    const bool half = layout_.pixel == FilePixel::Half;
    // Colour and alpha of pixel (x, y) as RGB(A) gives them, placed in `o`.
    auto place = [&](auto* o, const auto* rgba) {
        int k = 0;
        if (layout_.grey) {
            o[k++] = rgba[0];
        } else {
            for (int c = 0; c < 3; ++c) o[k++] = rgba[c];
        }
        if (layout_.alpha) o[k++] = rgba[3];
        return k;
    };
    switch (layout_.pixel) {
        case FilePixel::U8:
            return convertRows(y0, y1, bytes8_, [&](int y, int x, uint8_t* o) {
                uint8_t v[4] = {};
                toFile8(image_, y, x, rgbChannels, v);
                place(o, v);
            });
        case FilePixel::U16:
            return convertRows(y0, y1, bytes16_, [&](int y, int x, uint16_t* o) {
                uint16_t v[4]{};  // toFile16 writes only the channels asked for
                toFile16(image_, y, x, rgbChannels, v);
                place(o, v);
            });
        case FilePixel::Half:
        case FilePixel::F32:
            convertRows(y0, y1, floats_, [&](int y, int x, float* o) {
                float v[4] = {};
                toFileFloat(image_, y, x, rgb, v);
                int k = place(o, v);
                for (int p = 0; p < layout_.passes; ++p) {
                    const PixelFloat px =
                        passes_.at(static_cast<size_t>(p / kChannelsPerPassGroup))->row<PixelFloat>(y)[x];
                    const float values[kChannelsPerPassGroup] = {px.red, px.green, px.blue};
                    float value = values[p % kChannelsPerPassGroup];
                    if (half && std::isfinite(value)) value = std::clamp(value, -kHalfMax, kHalfMax);
                    o[k++] = value;
                }
            });
            if (!half) return floats_.data();
            // The buffer handed to the writer is of the file's type (bufferType).
            halves_.resize(floats_.size());
            {
                constexpr size_t kValuesPerTask = size_t{1} << 16;
                const size_t n = floats_.size();
                runTasks(static_cast<int>((n + kValuesPerTask - 1) / kValuesPerTask), threads_, [&](int t) {
                    const size_t a = static_cast<size_t>(t) * kValuesPerTask, b = std::min(n, a + kValuesPerTask);
                    for (size_t i = a; i < b; ++i) halves_[i] = Imath::half(floats_[i]);
                });
            }
            return halves_.data();
    }
    return nullptr;
}

}  // namespace vantorelle
