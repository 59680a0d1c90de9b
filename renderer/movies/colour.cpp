/*
 * Converts movie frames to images and images to movie frames, and settles which colour tags apply.
 * Reading scales a frame to packed RGBA in a scratch frame, widens every channel to 16 bits and
 * stores it at the depth asked for. Writing fills the lossless RGB formats directly; other formats
 * go through a 16-bit RGBA scratch frame and the scaler. Both directions share the scaler flags
 * and the matrix and range set-up, so a change to one side must be matched on the other. A
 * converter reuses its scaler and scratch frame between calls, so one object must not convert on
 * two threads at once.
 */
#include "renderer/movies/colour.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace vantorelle::movies {
namespace {

using refhost::Depth;
using refhost::Image;

// FFmpeg returns null for AV_PIX_FMT_NONE and numbers it does not know; throwing here lets the
// callers use the reference unchecked.
const AVPixFmtDescriptor& descriptor(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (!d) throw std::runtime_error("unknown pixel format");
    return *d;
}

// These formats mean full range by themselves, so they settle the range when the tag is missing.
bool isJpegRange(AVPixelFormat f) {
    return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P ||
           f == AV_PIX_FMT_YUVJ440P || f == AV_PIX_FMT_YUVJ411P;
}

std::string part(const char* name) { return name ? name : "untagged"; }

FramePtr newFrame(AVPixelFormat format, int width, int height) {
    FramePtr f(av_frame_alloc());
    if (!f) throw std::bad_alloc();
    f->format = format;
    f->width = width;
    f->height = height;
    // Alignment 0 lets FFmpeg choose the row padding. A row can therefore be longer than its
    // pixels, and the loops below step by linesize, not by width.
    if (av_frame_get_buffer(f.get(), 0) < 0) throw std::bad_alloc();
    return f;
}

// Chroma interpolated, not repeated; colour rounded, not truncated.
constexpr int kScalerFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

void setColourDetails(SwsContext* s, const ColourTags& tags, bool yuvIsSource) {
    const int* table = sws_getCoefficients(tags.matrix == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU709 : tags.matrix);
    // Only the JPEG range counts as full; an unspecified one is treated as limited. The RGB side
    // is passed as full range (1) in both directions.
    const int yuvFull = tags.range == AVCOL_RANGE_JPEG ? 1 : 0;
    // The arguments after the ranges are brightness, contrast and saturation in 16.16 fixed point:
    // 0 and twice 1 << 16, which is 1.0, leave the picture unchanged.
    if (yuvIsSource)
        sws_setColorspaceDetails(s, table, yuvFull, table, 1, 0, 1 << 16, 1 << 16);
    else
        sws_setColorspaceDetails(s, table, 1, table, yuvFull, 0, 1 << 16, 1 << 16);
}

// `field` if it holds one of the first `count` values and that value has a
// name, else `unset`. The number is copied out, not loaded as the enum: a
// demuxer stores whatever number the file holds, and one that is none of
// the enum's values may not be read as one.
template <class E> E known(const E& field, int count, const char* (*name)(E), E unset) {
    std::underlying_type_t<E> stored;
    static_assert(sizeof stored == sizeof field);
    std::memcpy(&stored, &field, sizeof stored);
    const int64_t n = static_cast<int64_t>(stored);
    if (n < 0 || n >= count) return unset;
    const E value = static_cast<E>(n);
    // Numbers inside the range can still be unassigned: primaries 15 lies in the gap between 12
    // and 22, has no name and becomes `unset`.
    return name(value) ? value : unset;
}

}  // namespace

ColourTags storedTags(const AVCodecParameters& par) {
    return {known(par.color_primaries, AVCOL_PRI_NB, av_color_primaries_name, AVCOL_PRI_UNSPECIFIED),
            known(par.color_trc, AVCOL_TRC_NB, av_color_transfer_name, AVCOL_TRC_UNSPECIFIED),
            known(par.color_space, AVCOL_SPC_NB, av_color_space_name, AVCOL_SPC_UNSPECIFIED),
            known(par.color_range, AVCOL_RANGE_NB, av_color_range_name, AVCOL_RANGE_UNSPECIFIED)};
}

bool isRgbFormat(AVPixelFormat format) { return (descriptor(format).flags & AV_PIX_FMT_FLAG_RGB) != 0; }
bool hasAlpha(AVPixelFormat format) { return (descriptor(format).flags & AV_PIX_FMT_FLAG_ALPHA) != 0; }
// Takes the first component's depth to stand for all of them: 10 for YUV422P10LE.
int bitsPerChannel(AVPixelFormat format) { return descriptor(format).comp[0].depth; }

// Fills in only the matrix and range, which the conversion needs; primaries and transfer of a YUV
// format pass through as they are.
ColourTags effectiveTags(const ColourTags& tags, AVPixelFormat format, int width, int height) {
    ColourTags t = tags;
    if (isRgbFormat(format)) {
        t.matrix = AVCOL_SPC_RGB;
        t.range = AVCOL_RANGE_JPEG;  // RGB is read and written full range, whatever a tag says
        return t;
    }
    // An RGB matrix cannot describe YUV samples, so it counts as missing too. One large side is
    // enough for BT.709: 1280 x 536 gets it, while 720 x 576 gets SMPTE 170M.
    if (t.matrix == AVCOL_SPC_UNSPECIFIED || t.matrix == AVCOL_SPC_RESERVED || t.matrix == AVCOL_SPC_RGB)
        t.matrix = height >= 720 || width >= 1280 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    if (t.range == AVCOL_RANGE_UNSPECIFIED) t.range = isJpegRange(format) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    return t;
}

std::string tagsText(const ColourTags& t) {
    // A range that is neither of the two leaves null here, which `part` prints as "untagged".
    const char* range = t.range == AVCOL_RANGE_MPEG ? "limited" : t.range == AVCOL_RANGE_JPEG ? "full" : nullptr;
    return fmt::format("primaries {}, transfer {}, matrix {}, range {}", part(av_color_primaries_name(t.primaries)),
                       part(av_color_transfer_name(t.transfer)), part(av_color_space_name(t.matrix)), part(range));
}

namespace {

// Pixel (x, y) of `image` from R, G, B, A on a 16-bit scale (0..65535).
void storePixel(Image& image, int x, int y, const uint16_t (&c)[4]) {
    switch (image.depth()) {
        case Depth::U8: {
            // Adding 32767 rounds to nearest: 32768 gives 128, and an 8-bit value widened by 257
            // comes back exactly.
            auto to8 = [](uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); };
            // The pixel structs start with alpha, while c ends with it.
            image.row<Pixel8>(y)[x] = {to8(c[3]), to8(c[0]), to8(c[1]), to8(c[2])};
            break;
        }
        case Depth::U16: {
            // Both terms are doubled because 65535 is odd and its half is no whole number. 65535
            // becomes exactly kMaxChannel16. In 32-bit arithmetic the sum fits only while
            // kMaxChannel16 is at most 32768.
            auto to16 = [](uint16_t v) {
                return static_cast<uint16_t>((uint32_t{v} * kMaxChannel16 * 2u + 65535u) / (2u * 65535u));
            };
            image.row<Pixel16>(y)[x] = {to16(c[3]), to16(c[0]), to16(c[1]), to16(c[2])};
            break;
        }
        case Depth::F32: {
            auto toF = [](uint16_t v) { return static_cast<float>(v) / 65535.0f; };
            image.row<PixelFloat>(y)[x] = {toF(c[3]), toF(c[0]), toF(c[1]), toF(c[2])};
            break;
        }
    }
}

}  // namespace

void FrameToWorld::scaleToRgba(const AVFrame& frame, const ColourTags& tags, bool deep) {
    const auto from = static_cast<AVPixelFormat>(frame.format);
    const AVPixelFormat rgba = deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA;
    // The scaler and scratch frame are rebuilt only when the format or size changes. The tags are
    // not compared, so those given with the first frame hold until then. `deep` needs no test
    // because convert derives it from the format.
    if (!scaler_ || from != from_ || frame.width != width_ || frame.height != height_) {
        scaler_.reset(sws_getContext(frame.width, frame.height, from, frame.width, frame.height, rgba, kScalerFlags,
                                     nullptr, nullptr, nullptr));
        if (!scaler_)
            throw std::runtime_error(
                fmt::format("frames of pixel format {} cannot be converted to RGB", pixelFormatName(from)));
        // RGB sources have no matrix to undo, so they keep the scaler's defaults.
        if (!isRgbFormat(from)) setColourDetails(scaler_.get(), tags, true);
        from_ = from;
        width_ = frame.width;
        height_ = frame.height;
        rgba_ = newFrame(rgba, frame.width, frame.height);
    }
    sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, rgba_->data, rgba_->linesize);
}

Image FrameToWorld::convert(const AVFrame& frame, const ColourTags& tags, Depth depth) {
    const auto from = static_cast<AVPixelFormat>(frame.format);
    // Frames above 8 bits go through 16-bit RGBA so that the scaler does not cut their precision.
    const bool deep = bitsPerChannel(from) > 8;
    scaleToRgba(frame, tags, deep);
    const bool alpha = hasAlpha(from);
    // Alpha of planar formats straight from its plane, scaled by its full
    // value: the scaler widens 10 bits by shifting, so 1023 would not be opaque.
    const AVPixFmtDescriptor& d = descriptor(from);
    // Packed formats with alpha fail this test and keep the alpha the scaler delivers.
    const bool alphaPlane = alpha && (d.flags & AV_PIX_FMT_FLAG_PLANAR) && d.nb_components == 4;
    const AVComponentDescriptor& ac = d.comp[3];
    // Meaningful only when alphaPlane holds. A format without a fourth component has depth 0,
    // which makes alphaMax 0, so alphaAt must not be called for it.
    const uint32_t alphaMax = (1u << ac.depth) - 1;
    auto alphaAt = [&](int x, int y) -> uint16_t {
        const uint8_t* p = frame.data[ac.plane] + static_cast<ptrdiff_t>(y) * frame.linesize[ac.plane] + x * ac.step;
        const uint32_t v = ac.depth > 8 ? *reinterpret_cast<const uint16_t*>(p) : *p;
        // At 10 bits 1023 gives 65535 and 512 gives 32800; a shift by 6 would turn 1023 into
        // 65472. Even 16-bit alpha stays within 32 bits here.
        return static_cast<uint16_t>((v * 65535u + alphaMax / 2) / alphaMax);
    };

    Image image(depth, frame.width, frame.height);
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* line = rgba_->data[0] + static_cast<ptrdiff_t>(y) * rgba_->linesize[0];
        for (int x = 0; x < frame.width; ++x) {
            uint16_t c[4];  // R, G, B, A on a 16-bit scale
            // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 128
            // becomes 32896.
            for (int k = 0; k < 4; ++k)
                c[k] = deep ? reinterpret_cast<const uint16_t*>(line)[x * 4 + k]
                            : static_cast<uint16_t>(line[x * 4 + k] * 257);
            if (!alpha) c[3] = 65535;
            if (alphaPlane) c[3] = alphaAt(x, y);
            storePixel(image, x, y, c);
        }
    }
    return image;
}

// Size, format and tags are fixed for the object's life. convert reads width x height pixels
// whatever the image's own size, so the image must be at least that large. A format the scaler
// cannot produce throws here, before a frame is converted.
WorldToFrame::WorldToFrame(AVPixelFormat format, const ColourTags& tags, int width, int height)
    : format_(format), tags_(tags), width_(width), height_(height) {
    scaler_.reset(sws_getContext(width, height, AV_PIX_FMT_RGBA64LE, width, height, format, kScalerFlags, nullptr,
                                 nullptr, nullptr));
    if (!scaler_)
        throw std::runtime_error(fmt::format("frames of {} x {} cannot be converted to pixel format {}", width, height,
                                             pixelFormatName(format)));
    if (!isRgbFormat(format)) setColourDetails(scaler_.get(), tags, false);
    rgba_ = newFrame(AV_PIX_FMT_RGBA64LE, width, height);
}

namespace {

// A world's straight colour at the file scale of `bits` (8 or 16), as the
// image writers store it: 16-bit world values map to 0..65535 to nearest.
template <int Bits> void rgbaAt(const Image& image, int x, int y, uint32_t (&c)[4]) {
    constexpr uint32_t max = (1u << Bits) - 1;
    switch (image.depth()) {
        case Depth::U8: {
            const Pixel8 p = image.row<Pixel8>(y)[x];
            const uint32_t v[4] = {p.red, p.green, p.blue, p.alpha};
            // 8-bit values pass unchanged to 8-bit files and are widened by 257 for 16-bit ones.
            for (int k = 0; k < 4; ++k) c[k] = Bits == 8 ? v[k] : v[k] * 257u;
            break;
        }
        case Depth::U16: {
            const Pixel16 p = image.row<Pixel16>(y)[x];
            const uint32_t v[4] = {p.red, p.green, p.blue, p.alpha};
            for (int k = 0; k < 4; ++k) {
                // Values above kMaxChannel16 are cut first; otherwise the result could exceed the
                // file's maximum.
                const uint32_t w = std::min<uint32_t>(v[k], kMaxChannel16);
                c[k] = (w * max * 2u + kMaxChannel16) / (2u * kMaxChannel16);
            }
            break;
        }
        case Depth::F32: {
            const PixelFloat p = image.row<PixelFloat>(y)[x];
            const float v[4] = {p.red, p.green, p.blue, p.alpha};
            for (int k = 0; k < 4; ++k) {
                // NaN differs from itself and becomes 0, because std::clamp would let it through
                // and converting it to an integer is undefined. At 8 bits 0.5 gives 128.
                const float f = v[k] != v[k] ? 0.0f : std::clamp(v[k], 0.0f, 1.0f);
                c[k] = static_cast<uint32_t>(f * max + 0.5f);
            }
            break;
        }
    }
}

}  // namespace

// The lossless RGB formats are filled directly, not through the scaler, so
// that they hold exactly what an image file of that depth would.
bool WorldToFrame::fillRgb(const Image& image, AVFrame& out) const {
    const bool alpha = hasAlpha(format_);
    // Formats without alpha get the colour multiplied by its cover: 200 at alpha 128 of 255
    // becomes 100. For 16 bits the product and its rounding still fit in 32 bits.
    auto over = [alpha](uint32_t(&c)[4], uint32_t max) {
        if (alpha) return;
        for (int k = 0; k < 3; ++k) c[k] = (c[k] * c[3] + max / 2) / max;  // over black
    };
    if (format_ == AV_PIX_FMT_BGR0 || format_ == AV_PIX_FMT_BGRA) {
        for (int y = 0; y < height_; ++y) {
            uint8_t* line = out.data[0] + static_cast<ptrdiff_t>(y) * out.linesize[0];
            for (int x = 0; x < width_; ++x) {
                uint32_t c[4] = {0, 0, 0, 0};
                rgbaAt<8>(image, x, y, c);
                over(c, 255);
                // Memory order is blue, green, red, while c holds red first. The fourth byte is
                // alpha, or a constant 255 where the format has only padding there.
                line[x * 4 + 0] = static_cast<uint8_t>(c[2]);
                line[x * 4 + 1] = static_cast<uint8_t>(c[1]);
                line[x * 4 + 2] = static_cast<uint8_t>(c[0]);
                line[x * 4 + 3] = alpha ? static_cast<uint8_t>(c[3]) : 255;
            }
        }
        return true;
    }
    if (format_ == AV_PIX_FMT_GBRP16LE || format_ == AV_PIX_FMT_GBRAP16LE) {
        for (int y = 0; y < height_; ++y) {
            auto plane = [&](int p) {
                return reinterpret_cast<uint16_t*>(out.data[p] + static_cast<ptrdiff_t>(y) * out.linesize[p]);
            };
            // FFmpeg stores planar GBR as green, blue, red and then alpha; the opaque format has
            // no fourth plane, so `a` stays null.
            uint16_t *g = plane(0), *b = plane(1), *r = plane(2), *a = alpha ? plane(3) : nullptr;
            for (int x = 0; x < width_; ++x) {
                uint32_t c[4] = {0, 0, 0, 0};
                rgbaAt<16>(image, x, y, c);
                over(c, 65535);
                r[x] = static_cast<uint16_t>(c[0]), g[x] = static_cast<uint16_t>(c[1]);
                b[x] = static_cast<uint16_t>(c[2]);
                if (a) a[x] = static_cast<uint16_t>(c[3]);
            }
        }
        return true;
    }
    // Nothing has been written to `out` at this point; convert takes the scaler's path instead.
    return false;
}

// Each call returns a new frame owned by the caller, so later calls leave earlier frames alone.
// The frame tried in the condition is freed when fillRgb declines it.
FramePtr WorldToFrame::convert(const Image& image) {
    if (FramePtr out = newFrame(format_, width_, height_); fillRgb(image, *out)) {
        out->color_primaries = tags_.primaries;
        out->color_trc = tags_.transfer;
        out->colorspace = tags_.matrix;
        out->color_range = tags_.range;
        return out;
    }
    const bool alpha = hasAlpha(format_);
    for (int y = 0; y < height_; ++y) {
        auto* line = reinterpret_cast<uint16_t*>(rgba_->data[0] + static_cast<ptrdiff_t>(y) * rgba_->linesize[0]);
        for (int x = 0; x < width_; ++x) {
            float r = 0, g = 0, b = 0, a = 1;  // straight colour, 0..1
            switch (image.depth()) {
                case Depth::U8: {
                    const Pixel8 p = image.row<Pixel8>(y)[x];
                    r = p.red / 255.0f, g = p.green / 255.0f, b = p.blue / 255.0f, a = p.alpha / 255.0f;
                    break;
                }
                case Depth::U16: {
                    const Pixel16 p = image.row<Pixel16>(y)[x];
                    // Exactly the inverse of reading: the 16-bit file scale.
                    auto to = [](uint16_t w) {
                        const uint32_t c = w > kMaxChannel16 ? kMaxChannel16 : w;
                        return static_cast<uint16_t>((c * 65535u * 2u + kMaxChannel16) / (2u * kMaxChannel16));
                    };
                    line[x * 4 + 0] = to(p.red), line[x * 4 + 1] = to(p.green), line[x * 4 + 2] = to(p.blue);
                    line[x * 4 + 3] = alpha ? to(p.alpha) : 65535;
                    // Scales the colour by its cover, rounding to nearest: 65535 at half of
                    // kMaxChannel16 becomes 32768. Opaque pixels skip this, as it would not change
                    // them.
                    if (!alpha && p.alpha < kMaxChannel16)
                        for (int k = 0; k < 3; ++k)
                            line[x * 4 + k] = static_cast<uint16_t>(
                                (line[x * 4 + k] * uint32_t{p.alpha} + kMaxChannel16 / 2) / kMaxChannel16);
                    // This depth has written its four values in whole numbers already; the float
                    // steps after the switch are for the other two.
                    continue;
                }
                case Depth::F32: {
                    const PixelFloat p = image.row<PixelFloat>(y)[x];
                    r = p.red, g = p.green, b = p.blue, a = p.alpha;
                    break;
                }
            }
            if (!alpha) {  // over black
                // The cover is limited to 0..1, but the colour is not yet: 2.0 at alpha 0.5 still
                // gives full white. A NaN alpha makes the colour NaN, which `to` turns into black.
                const float cover = a < 0 ? 0 : a > 1 ? 1 : a;
                r *= cover, g *= cover, b *= cover, a = 1;
            }
            auto to = [](float v) {
                const float c = v != v ? 0.0f : v < 0 ? 0.0f : v > 1 ? 1.0f : v;
                return static_cast<uint16_t>(c * 65535.0f + 0.5f);
            };
            line[x * 4 + 0] = to(r), line[x * 4 + 1] = to(g), line[x * 4 + 2] = to(b), line[x * 4 + 3] = to(a);
        }
    }
    FramePtr out = newFrame(format_, width_, height_);
    sws_scale(scaler_.get(), rgba_->data, rgba_->linesize, 0, height_, out->data, out->linesize);
    // The scaler works on the planes alone, so the tags must be set on the frame here, as on the
    // direct path above.
    out->color_primaries = tags_.primaries;
    out->color_trc = tags_.transfer;
    out->colorspace = tags_.matrix;
    out->color_range = tags_.range;
    return out;
}

}  // namespace vantorelle::movies
