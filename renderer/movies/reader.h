// A movie read as a sequence of frames numbered from 1, in the order they
// are shown. Any frame can be asked for: the reader decodes from the key
// frame before it, or on from the frame it gave last when that is nearer.
// Frames are numbered by their timestamps, found once when the file opens,
// so a variable-rate stream is numbered in the order of its frames too.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "renderer/movies/av_util.h"
#include "renderer/movies/colour.h"
#include "refhost/refhost.h"

namespace vantorelle::movies {

struct AudioStreamInfo {
    int index = 0;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    std::string codec;
    int sampleRate = 0, channels = 0;
};

struct MovieInfo {
    std::string path;
    std::string container;  // the demuxer's long name
    int width = 0, height = 0;
    int frames = 0;
    AVRational rate{0, 1};          // frames per second
    bool variableRate = false;      // timestamps not evenly spaced
    AVRational sampleAspect{1, 1};  // the pixel aspect; 1/1 when unset
    std::string codec;              // the decoder's name: prores, h264, ...
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    int bits = 8;  // per channel
    bool alpha = false;
    ColourTags tags;       // as stored
    std::string timecode;  // of frame 1; empty when the file has none
    // How a player shows the frames: the stream's display matrix (a phone's
    // clip turned upright), kept on movie outputs; and its rotation in
    // degrees, as the FFmpeg libraries give it (0 when none).
    std::optional<std::array<int32_t, 9>> displayMatrix;
    double rotation = 0;
    AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;  // interlaced: which field comes first
    std::vector<AudioStreamInfo> audio;
    refhost::Depth depth() const { return bits > 8 ? refhost::Depth::U16 : refhost::Depth::U8; }
};

// True when the file's first bytes are those of a movie container the
// reader takes (not a still image that libavformat can also open).
bool looksLikeMovie(const std::filesystem::path& path);

class MovieReader {
public:
    // Opens the file, finds its video stream and numbers its frames. Throws
    // Failure naming the file: not a movie, no video stream, a codec that
    // cannot be decoded, damaged, frames without timestamps, too large.
    MovieReader(const std::filesystem::path& path, int64_t maxPixels);

    const MovieInfo& info() const { return info_; }

    // Frame `frame` (1 .. info().frames) in a world of `depth`. Throws
    // Failure naming the file and frame.
    refhost::Image read(int frame, refhost::Depth depth);
    // The same in two steps: the decoded frame (the reader's part, one
    // thread at a time), then its conversion (any thread, several at once).
    FramePtr decode(int frame);
    refhost::Image toWorld(const AVFrame& decoded, int frame, refhost::Depth depth) const;

    // Where frame `frame` starts, and the stream's time base, for writers
    // that carry other streams along.
    int64_t framePts(int frame) const { return pts_.at(static_cast<size_t>(frame - 1)); }
    AVRational timeBase() const;

private:
    // The steps of opening, in order: the file, its video stream (described
    // into info_; returns its decoder), the decoder, every frame's
    // timestamp, the rate. Each throws Failure naming the file.
    void openContainer(const std::filesystem::path& path);
    const AVCodec* videoStream(int64_t maxPixels);
    void openDecoder(const AVCodec* codec);
    void indexFrames();
    void baseRate();
    [[noreturn]] void refuse(const std::string& why) const;

    const AVFrame* decodeTo(int frame);
    void seekBefore(int64_t pts);
    [[noreturn]] void fail(int frame, const std::string& why) const;

    MovieInfo info_;
    InputPtr format_;
    CodecPtr decoder_;
    int stream_ = -1;
    std::vector<int64_t> pts_;     // every frame's, in showing order
    std::vector<int64_t> keyPts_;  // the key frames', in order
    int64_t lastPts_ = 0;
    bool positioned_ = false;  // the decoder continues from lastPts_
    bool ended_ = false;       // every packet was sent
    FramePtr frame_;
    PacketPtr packet_;
};

}  // namespace vantorelle::movies
