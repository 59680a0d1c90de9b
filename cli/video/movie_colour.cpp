/*
 * Converts movie frames to images and back through libswscale, with a packed RGBA frame as the
 * middle step in both directions. A movie frame is converted at unchanged size to 8- or 16-bit
 * RGBA, then repacked pixel by pixel at the image's depth; the way back fills 16-bit RGBA first
 * and lets the scaler produce the target format. Colour tags choose the YUV matrix and range, and
 * effectiveTags fills the gaps in them. Both converters keep their scaler and RGBA frame between
 * calls, so one object cannot serve two threads at once.
 */
#include "cli/video/movie_colour.h"

#include <fmt/format.h>

#include <stdexcept>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace vantorelle::video {
namespace {

using refhost::Depth;
using refhost::Image;

const AVPixFmtDescriptor& descriptor(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (!d) throw std::runtime_error("unknown pixel format");
    return *d;
}

// These formats imply full range by themselves, so effectiveTags can settle an unspecified range
// from the format alone.
bool isJpegRange(AVPixelFormat f) {
    return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P ||
           f == AV_PIX_FMT_YUVJ440P || f == AV_PIX_FMT_YUVJ411P;
}

std::string part(const char* name) { return name ? name : "untagged"; }

// Format and size must be set before av_frame_get_buffer, which derives the planes from them.
// Alignment 0 lets the library choose, so a row may be longer than its pixels and callers step by
// linesize.
FramePtr newFrame(AVPixelFormat format, int width, int height) {
    FramePtr f(av_frame_alloc());
    if (!f) throw std::bad_alloc();
    f->format = format;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 0) < 0) throw std::bad_alloc();
    return f;
}

// Chroma interpolated, not repeated; colour rounded, not truncated.
constexpr int kScalerFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

// The RGB side is always full range (the literal 1); only the YUV side follows the tags, and any
// range but JPEG counts as limited. The last three arguments are neutral brightness, contrast and
// saturation, 1 << 16 being 1.0 in 16.16 fixed point.
void setColourDetails(SwsContext* s, const ColourTags& tags, bool yuvIsSource) {
    const int* table = sws_getCoefficients(tags.matrix == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU709 : tags.matrix);
    const int yuvFull = tags.range == AVCOL_RANGE_JPEG ? 1 : 0;
    if (yuvIsSource)
        sws_setColorspaceDetails(s, table, yuvFull, table, 1, 0, 1 << 16, 1 << 16);
    else
        sws_setColorspaceDetails(s, table, 1, table, yuvFull, 0, 1 << 16, 1 << 16);
}

}  // namespace

bool isRgbFormat(AVPixelFormat format) { return (descriptor(format).flags & AV_PIX_FMT_FLAG_RGB) != 0; }
bool hasAlpha(AVPixelFormat format) { return (descriptor(format).flags & AV_PIX_FMT_FLAG_ALPHA) != 0; }
// Looks at the first component only; a 10-bit YUV format gives 10, which sends FrameToWorld down
// its 16-bit path.
int bitsPerChannel(AVPixelFormat format) { return descriptor(format).comp[0].depth; }

// Primaries and transfer pass through untouched. For YUV, an RGB matrix counts as missing, since
// it cannot describe such a format.
ColourTags effectiveTags(const ColourTags& tags, AVPixelFormat format, int width, int height) {
    ColourTags t = tags;
    if (isRgbFormat(format)) {
        t.matrix = AVCOL_SPC_RGB;
        if (t.range == AVCOL_RANGE_UNSPECIFIED) t.range = AVCOL_RANGE_JPEG;
        return t;
    }
    // Either dimension is enough for BT.709: 1280 x 536 gets it by width, while 720 x 576 falls to
    // SMPTE 170M.
    if (t.matrix == AVCOL_SPC_UNSPECIFIED || t.matrix == AVCOL_SPC_RESERVED || t.matrix == AVCOL_SPC_RGB)
        t.matrix = height >= 720 || width >= 1280 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    if (t.range == AVCOL_RANGE_UNSPECIFIED) t.range = isJpegRange(format) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    return t;
}

std::string tagsText(const ColourTags& t) {
    const char* range = t.range == AVCOL_RANGE_MPEG ? "limited" : t.range == AVCOL_RANGE_JPEG ? "full" : nullptr;
    return fmt::format("primaries {}, transfer {}, matrix {}, range {}", part(av_color_primaries_name(t.primaries)),
                       part(av_color_transfer_name(t.transfer)), part(av_color_space_name(t.matrix)), part(range));
}

Image FrameToWorld::convert(const AVFrame& frame, const ColourTags& tags, Depth depth) {
    const auto from = static_cast<AVPixelFormat>(frame.format);
    const bool deep = bitsPerChannel(from) > 8;
    const AVPixelFormat rgba = deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA;
    // The scaler and its RGBA frame are rebuilt only when format or size changes, so a run of like
    // frames pays for the set-up once.
    if (!scaler_ || from != from_ || frame.width != width_ || frame.height != height_) {
        scaler_.reset(sws_getContext(frame.width, frame.height, from, frame.width, frame.height, rgba, kScalerFlags,
                                     nullptr, nullptr, nullptr));
        if (!scaler_)
            throw std::runtime_error(fmt::format("frames of pixel format {} cannot be converted to RGB",
                                                 pixelFormatName(from)));
        // RGB sources have no YUV matrix to set and keep the scaler's defaults.
        if (!isRgbFormat(from)) setColourDetails(scaler_.get(), tags, true);
        from_ = from;
        width_ = frame.width;
        height_ = frame.height;
        rgba_ = newFrame(rgba, frame.width, frame.height);
    }
    sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, rgba_->data, rgba_->linesize);
    const bool alpha = hasAlpha(from);

    Image image(depth, frame.width, frame.height);
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* line = rgba_->data[0] + static_cast<ptrdiff_t>(y) * rgba_->linesize[0];
        for (int x = 0; x < frame.width; ++x) {
            // Multiplying by 257 spreads 8 bits over the full 16-bit scale: 0 stays 0 and 255
            // becomes 65535, so one set of conversions below serves both source depths.
            uint16_t c[4];  // R, G, B, A on a 16-bit scale
            for (int k = 0; k < 4; ++k)
                c[k] = deep ? reinterpret_cast<const uint16_t*>(line)[x * 4 + k]
                            : static_cast<uint16_t>(line[x * 4 + k] * 257);
            if (!alpha) c[3] = 65535;
            switch (depth) {
                case Depth::U8: {
                    // Rounds to nearest and undoes the 257 exactly: 128 was widened to 32896 and
                    // comes back as 128.
                    auto to8 = [](uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); };
                    // The image's pixels start with alpha, while c holds it last.
                    image.row<Pixel8>(y)[x] = {to8(c[3]), to8(c[0]), to8(c[1]), to8(c[2])};
                    break;
                }
                case Depth::U16: {
                    // Doubling both sides adds the rounding half in whole numbers; 65535 maps to
                    // exactly kMaxChannel16.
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
    }
    return image;
}

WorldToFrame::WorldToFrame(AVPixelFormat format, const ColourTags& tags, int width, int height)
    : format_(format), tags_(tags), width_(width), height_(height) {
    // The source is 16-bit RGBA whatever the image depth, so 8-bit, 16-bit and float images share
    // one scaler.
    scaler_.reset(sws_getContext(width, height, AV_PIX_FMT_RGBA64LE, width, height, format, kScalerFlags, nullptr,
                                 nullptr, nullptr));
    if (!scaler_)
        throw std::runtime_error(fmt::format("frames of {} x {} cannot be converted to pixel format {}", width,
                                             height, pixelFormatName(format)));
    if (!isRgbFormat(format)) setColourDetails(scaler_.get(), tags, false);
    rgba_ = newFrame(AV_PIX_FMT_RGBA64LE, width, height);
}

// The image must cover at least width_ by height_ pixels, as those bounds drive the loops. Its
// depth may differ from call to call.
FramePtr WorldToFrame::convert(const Image& image) {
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
                    // Without an alpha channel in the target, colour is laid over black by scaling
                    // with alpha; adding half the divisor rounds to nearest.
                    if (!alpha && p.alpha < kMaxChannel16)
                        for (int k = 0; k < 3; ++k)
                            line[x * 4 + k] = static_cast<uint16_t>((line[x * 4 + k] * uint32_t{p.alpha} +
                                                                     kMaxChannel16 / 2) / kMaxChannel16);
                    // This row entry is already written in integers, so the float path after the
                    // switch is skipped.
                    continue;
                }
                case Depth::F32: {
                    const PixelFloat p = image.row<PixelFloat>(y)[x];
                    r = p.red, g = p.green, b = p.blue, a = p.alpha;
                    break;
                }
            }
            // Alpha is clamped first, so float values outside 0..1 neither brighten nor invert the
            // colour. Red 1.0 at alpha 0.25 becomes 0.25 and is stored as 16384.
            if (!alpha) {  // over black
                const float cover = a < 0 ? 0 : a > 1 ? 1 : a;
                r *= cover, g *= cover, b *= cover, a = 1;
            }
            auto to = [](float v) {
                // NaN is the one value unequal to itself; it becomes 0 here, because converting it
                // to an integer would be undefined.
                const float c = v != v ? 0.0f : v < 0 ? 0.0f : v > 1 ? 1.0f : v;
                return static_cast<uint16_t>(c * 65535.0f + 0.5f);
            };
            line[x * 4 + 0] = to(r), line[x * 4 + 1] = to(g), line[x * 4 + 2] = to(b), line[x * 4 + 3] = to(a);
        }
    }
    // A new frame for each call, so the result stays valid when the next convert overwrites rgba_.
    FramePtr out = newFrame(format_, width_, height_);
    sws_scale(scaler_.get(), rgba_->data, rgba_->linesize, 0, height_, out->data, out->linesize);
    // sws_scale writes pixels only; the tags must be put on the frame by hand to describe how it
    // was encoded.
    out->color_primaries = tags_.primaries;
    out->color_trc = tags_.transfer;
    out->colorspace = tags_.matrix;
    out->color_range = tags_.range;
    return out;
}

}  // namespace vantorelle::video
