// Colour between a movie's frames and the host's worlds: the matrix and
// range a stream's YUV is read and written with, and the conversions of a
// decoded frame into a world and of a world into a frame to encode.
//
// Untagged streams: YUV of HD size (720 rows or 1280 columns and more) is
// taken as BT.709, smaller as BT.601; YUV is limited range unless its pixel
// format is a full-range (JPEG) one, RGB is full range. Frames deeper than 8
// bits go through 16 bits per channel, never through 8.
#pragma once

#include <string>

#include "renderer/movies/av_util.h"
#include "refhost/refhost.h"

namespace vantorelle::movies {

struct ColourTags {
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

// The tags a stream's parameters carry. A value the FFmpeg libraries have no
// name for (a damaged or newer file) is taken as unset, as if untagged.
ColourTags storedTags(const AVCodecParameters& par);

// The tags as given, with what an untagged stream is taken as filled in.
ColourTags effectiveTags(const ColourTags& tags, AVPixelFormat format, int width, int height);

// "bt709/bt709/bt709, limited (tv)" and "untagged" for each unset part.
std::string tagsText(const ColourTags& tags);

bool isRgbFormat(AVPixelFormat format);
bool hasAlpha(AVPixelFormat format);
int bitsPerChannel(AVPixelFormat format);

// A decoded frame into a world of `depth`: YUV to RGB with the tags'
// matrix and range (as effectiveTags gives them), alpha kept or opaque.
class FrameToWorld {
public:
    refhost::Image convert(const AVFrame& frame, const ColourTags& tags, refhost::Depth depth);

private:
    // The frame as RGBA (16 bits a channel when `deep`) into rgba_; the
    // scaler is made again only when the frames' format or size changes.
    void scaleToRgba(const AVFrame& frame, const ColourTags& tags, bool deep);

    ScalerPtr scaler_;
    AVPixelFormat from_ = AV_PIX_FMT_NONE;
    int width_ = 0, height_ = 0;
    FramePtr rgba_;
};

// A world into a frame of `format` with `tags` (as effectiveTags gives
// them); colour composited over black where the format has no alpha.
class WorldToFrame {
public:
    WorldToFrame(AVPixelFormat format, const ColourTags& tags, int width, int height);
    // The frame to hand the encoder (a new one each call: encoders may keep it).
    FramePtr convert(const refhost::Image& image);

private:
    bool fillRgb(const refhost::Image& image, AVFrame& out) const;

    AVPixelFormat format_;
    ColourTags tags_;
    int width_, height_;
    ScalerPtr scaler_;
    FramePtr rgba_;
};

}  // namespace vantorelle::movies
