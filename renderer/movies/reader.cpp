/*
 * Opens a movie, gives its frames numbers and decodes the one asked for. Opening fills info_ and
 * builds a sorted list of timestamps, so that frame n is simply entry n - 1; decodeTo() turns the
 * number into a timestamp, seeks or decodes on, and drops frames until that timestamp comes out.
 * The demuxer, the decoder, frame_, packet_ and the position in lastPts_ are shared by successive
 * calls, so decode() must not run twice at once. Converting a decoded frame uses none of these and
 * can overlap with decoding.
 */
#include "renderer/movies/reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>

#include "renderer/base/errors.h"
#include "renderer/base/limits.h"

extern "C" {
#include <libavutil/display.h>
}

namespace vantorelle::movies {
namespace fs = std::filesystem;

namespace {

// Frames apart below which decoding on beats seeking back to a key frame.
constexpr int kDecodeOnFrames = 8;
// Key frames further back tried when a seek lands after the frame asked for.
constexpr int kSeekRetries = 3;

// Demuxers of the containers taken as movies (those of the movie containers'
// table, renderer/formats/movie_containers.cpp, and their family); other
// formats libavformat opens are stills.
bool isMovieDemuxer(const char* names) {
    static const char* const kMovies[] = {"mov", "mp4", "matroska", "webm", "avi", "mxf"};
    // libavformat names a demuxer by a comma-separated list, so whole entries are compared. With
    // "matroska,webm" the first pass takes 0 to 8, the next starts at 9 and ends at the list's
    // size, 13; start then becomes 14 and the loop stops.
    std::string list = names ? names : "";
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, end - start);
        for (const char* m : kMovies)
            if (name == m) return true;
        start = end + 1;
    }
    return false;
}

std::string timecodeOf(const AVFormatContext& ctx, const AVStream& video) {
    // The video stream's own timecode comes first, then that of another stream (QuickTime keeps it
    // in a separate timecode track), and last the one of the whole file.
    if (const AVDictionaryEntry* e = av_dict_get(video.metadata, "timecode", nullptr, 0)) return e->value;
    for (unsigned i = 0; i < ctx.nb_streams; ++i)
        if (const AVDictionaryEntry* e = av_dict_get(ctx.streams[i]->metadata, "timecode", nullptr, 0)) return e->value;
    if (const AVDictionaryEntry* e = av_dict_get(ctx.metadata, "timecode", nullptr, 0)) return e->value;
    return {};
}

}  // namespace

bool looksLikeMovie(const fs::path& path) {
    quietLibraries();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    constexpr size_t kProbeBytes = 1 << 16;
    // Probing may read past the data by AVPROBE_PADDING_SIZE bytes, which must be there and be
    // zero; buf_size leaves them out. A file shorter than 64 KiB is no error, since gcount() tells
    // how much was read.
    std::vector<unsigned char> bytes(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
    in.read(reinterpret_cast<char*>(bytes.data()), kProbeBytes);
    AVProbeData probe{};
    const std::string name = path.string();
    probe.filename = name.c_str();
    probe.buf = bytes.data();
    probe.buf_size = static_cast<int>(in.gcount());
    if (probe.buf_size <= 0) return false;
    // A still image in the movies' ISO container (HEIF, AVIF) says so by its
    // brand; the image library reads it.
    if (probe.buf_size >= 12 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0)
        for (const char* still : {"heic", "heix", "heim", "heis", "mif1", "msf1", "avif", "avis"})
            if (std::memcmp(bytes.data() + 8, still, 4) == 0) return false;
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    return format && score >= AVPROBE_SCORE_EXTENSION && isMovieDemuxer(format->name);
}

MovieReader::MovieReader(const fs::path& path, int64_t maxPixels) {
    quietLibraries();
    // Set before the steps below, since openContainer() opens this path and refuse() names it.
    info_.path = path.string();
    openContainer(path);
    openDecoder(videoStream(maxPixels));
    indexFrames();
    baseRate();
    // indexFrames() may have read the packets to the end of the file, so reading goes back to the
    // first frame. It has refused a movie without frames, so front() exists, and the decoder to
    // flush is open by now.
    seekBefore(pts_.front());
}

void MovieReader::refuse(const std::string& why) const {
    throw Failure(fmt::format("cannot read '{}': {}", info_.path, why));
}

namespace {

// The container as its file says: one demuxer reads QuickTime, MP4 and 3GP
// ("QuickTime / MOV"), another Matroska and WebM: the file's brand names the
// first kind; the demuxer keeps no document type, so WebM is told by its
// extension.
std::string containerName(const AVFormatContext* ctx, const fs::path& path) {
    const std::string demuxer = ctx->iformat->name ? ctx->iformat->name : "";
    const auto tag = [ctx](const char* key) {
        const AVDictionaryEntry* e = av_dict_get(ctx->metadata, key, nullptr, 0);
        return std::string(e && e->value ? e->value : "");
    };
    if (demuxer.rfind("mov,", 0) == 0) {
        // QuickTime files from before brands existed carry none, so an empty brand counts as
        // QuickTime. The others are told by their first letters: "3gp4" and "3g2a" both give 3GP,
        // "isom" falls through to MP4.
        const std::string brand = tag("major_brand");
        if (brand.empty() || brand.rfind("qt", 0) == 0) return "QuickTime";
        if (brand.rfind("3g", 0) == 0) return "3GP";
        if (brand.rfind("M4V", 0) == 0) return "MPEG-4 (M4V)";
        if (brand.rfind("M4A", 0) == 0) return "MPEG-4 audio (M4A)";
        return "MPEG-4 (MP4)";
    }
    if (demuxer.rfind("matroska", 0) == 0) {
        std::string ext = path.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        return ext == ".webm" ? "WebM" : "Matroska";
    }
    return ctx->iformat->long_name ? ctx->iformat->long_name : demuxer;
}

}  // namespace

void MovieReader::openContainer(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) refuse("no such file");
    AVFormatContext* ctx = nullptr;
    if (const int err = avformat_open_input(&ctx, info_.path.c_str(), nullptr, nullptr); err < 0)
        refuse(fmt::format("not a movie that can be read: damaged, truncated or of another kind ({})", avError(err)));
    // avformat_open_input frees its context when it fails, so ownership passes to format_ only
    // after success. From here on a refusal releases it.
    format_.reset(ctx);
    // Headers may leave out the frame size or pixel format; this reads some packets to fill them
    // in, and videoStream() depends on them.
    if (const int err = avformat_find_stream_info(ctx, nullptr); err < 0)
        refuse(fmt::format("the movie is damaged ({})", avError(err)));
    info_.container = containerName(ctx, path);
}

const AVCodec* MovieReader::videoStream(int64_t maxPixels) {
    const AVFormatContext* ctx = format_.get();
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* s = ctx->streams[i];
        // Cover art is stored as a video stream with a single picture and is passed over; the
        // first stream left is the movie. The loop still goes on to the end, to list the audio
        // streams.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            stream_ < 0)
            stream_ = static_cast<int>(i);
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            info_.audio.push_back({static_cast<int>(i), s->codecpar->codec_id, avcodec_get_name(s->codecpar->codec_id),
                                   s->codecpar->sample_rate, s->codecpar->ch_layout.nb_channels});
    }
    if (stream_ < 0) refuse("it has no video stream");
    const AVStream* st = ctx->streams[stream_];
    const AVCodecParameters& par = *st->codecpar;
    info_.codec = avcodec_get_name(par.codec_id);
    const AVCodec* codec = avcodec_find_decoder(par.codec_id);
    // A codec the library has no id for would be named "none", so the refusal below shows the
    // four-character code stored in the file instead.
    if (par.codec_id == AV_CODEC_ID_NONE && par.codec_tag != 0) {
        char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
        info_.codec = av_fourcc_make_string(tag, par.codec_tag);
    }
    if (!codec) refuse(fmt::format("its video codec '{}' cannot be decoded here", info_.codec));

    info_.width = par.width;
    info_.height = par.height;
    if (info_.width <= 0 || info_.height <= 0) refuse("its video stream has no frame size (damaged?)");
    // The product is taken in 64 bits, as two sides that fit an int can overflow it: 50000 x 50000
    // is 2,500,000,000, above 2,147,483,647. The test comes before the decoder is opened, so no
    // frame of such a size is allocated.
    if (info_.width > kMaxImageSide || info_.height > kMaxImageSide || int64_t{info_.width} * info_.height > maxPixels)
        refuse(fmt::format("its frames of {} x {} are larger than the renderer takes (--max-image-pixels)", info_.width,
                           info_.height));
    info_.pixelFormat = static_cast<AVPixelFormat>(par.format);
    if (info_.pixelFormat == AV_PIX_FMT_NONE) refuse("its video stream has no pixel format (damaged?)");
    info_.bits = bitsPerChannel(info_.pixelFormat);
    info_.alpha = hasAlpha(info_.pixelFormat);
    info_.tags = storedTags(par);
    // The container's pixel aspect wins over the codec's. If neither is set, with 0 as numerator,
    // the default of 1/1 stays.
    const AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : par.sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0) info_.sampleAspect = sar;
    info_.timecode = timecodeOf(*ctx, *st);
    size_t matrixSize = 0;
    if (const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
        m && matrixSize >= sizeof(std::array<int32_t, 9>)) {
        // Copied out because side data is plain bytes. A matrix from which no angle can be worked
        // out gives NaN, taken as 0 degrees, while the matrix itself is kept as stored.
        std::array<int32_t, 9> matrix{};
        std::memcpy(matrix.data(), m, sizeof matrix);
        const double degrees = av_display_rotation_get(matrix.data());
        info_.displayMatrix = matrix;
        info_.rotation = std::isnan(degrees) ? 0 : degrees + 0.0;  // -0 as 0
    }
    info_.fieldOrder = par.field_order;
    return codec;
}

void MovieReader::openDecoder(const AVCodec* codec) {
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) throw std::bad_alloc();
    // The parameters, codec headers among them, and the thread settings must be in place before
    // avcodec_open2. Frame threads make the decoder hold back several frames, so one packet in
    // does not mean one frame out; decodeTo() copes with that by sending until a frame comes.
    avcodec_parameters_to_context(decoder_.get(), format_->streams[stream_]->codecpar);
    decoder_->thread_count = 0;  // as many as there are cores
    decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (const int err = avcodec_open2(decoder_.get(), codec, nullptr); err < 0)
        refuse(fmt::format("its video codec '{}' cannot be opened ({})", info_.codec, avError(err)));
}

// Every frame's timestamp: from the container's index where it holds every
// frame of an intra-only codec (whose frames are shown in the order they are
// stored), so that opening a long ProRes file reads little of it; else from
// the packets alone (nothing is decoded).
void MovieReader::indexFrames() {
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) throw std::bad_alloc();
    AVStream* st = format_->streams[stream_];
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(st->codecpar->codec_id);
    const int entries = avformat_index_get_entries_count(st);
    // nb_frames is 0 when the container does not tell it, so the count must be above 0 and equal:
    // an index with gaps would shift the number of each frame after a gap.
    const bool indexed =
        descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) && entries > 0 && st->nb_frames == entries;
    for (int i = 0; indexed && i < entries; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        // Frames marked for discard, such as those an edit list cuts off, are decoded but not
        // shown, so they get no number. The packet loop below skips them too.
        if (!e || (e->flags & AVINDEX_DISCARD_FRAME)) continue;
        pts_.push_back(e->timestamp);
        if (e->flags & AVINDEX_KEYFRAME) keyPts_.push_back(e->timestamp);
    }
    // With the index used nothing is read, so err starts as the end of file, which the check after
    // the loop takes as success.
    int err = indexed ? AVERROR_EOF : 0;
    while (!indexed && (err = av_read_frame(format_.get(), packet_.get())) >= 0) {
        if (packet_->stream_index == stream_ && !(packet_->flags & AV_PKT_FLAG_DISCARD)) {
            // Some containers, AVI among them, store no presentation time; the decoding time
            // stands in. decodeTo() compares with best_effort_timestamp, which can fall back on it
            // likewise.
            const int64_t pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
            if (pts == AV_NOPTS_VALUE) {
                av_packet_unref(packet_.get());
                refuse("its video packets have no timestamps, so its frames cannot be numbered");
            }
            pts_.push_back(pts);
            if (packet_->flags & AV_PKT_FLAG_KEY) keyPts_.push_back(pts);
        }
        av_packet_unref(packet_.get());
    }
    if (err != AVERROR_EOF) refuse(fmt::format("the movie is damaged after {} frames ({})", pts_.size(), avError(err)));
    // Packets come in decoding order, which B-frames make differ from showing order: times 0, 3,
    // 1, 2 become 0, 1, 2, 3, so frame 3 is the one at 2. Two packets with one timestamp count as
    // one frame, since decodeTo() could not tell them apart.
    std::sort(pts_.begin(), pts_.end());
    pts_.erase(std::unique(pts_.begin(), pts_.end()), pts_.end());
    std::sort(keyPts_.begin(), keyPts_.end());
    if (pts_.empty()) refuse("its video stream holds no frames");
    // decodeTo() indexes keyPts_ without testing for empty, so there must be at least one place to
    // seek to.
    if (keyPts_.empty()) keyPts_.push_back(pts_.front());
    info_.frames = static_cast<int>(pts_.size());
}

// The base rate the stream's timestamps step by; the average over its length
// is off by the last frame's duration where that is not stored.
void MovieReader::baseRate() {
    const AVStream* st = format_->streams[stream_];
    info_.rate = st->r_frame_rate.num > 0 ? st->r_frame_rate : st->avg_frame_rate;
    if (info_.rate.num <= 0 || info_.rate.den <= 0) info_.rate = {24, 1};
    // The first gap is the measure for the others, so fewer than three frames are never variable.
    // One tick of difference is rounding: 30 fps in milliseconds steps by 33, 33, 34. A gap of 67
    // there marks the rate as variable.
    for (size_t i = 2; i < pts_.size(); ++i)
        if (std::llabs((pts_[i] - pts_[i - 1]) - (pts_[1] - pts_[0])) > 1) info_.variableRate = true;
}

AVRational MovieReader::timeBase() const { return format_->streams[stream_]->time_base; }

void MovieReader::fail(int frame, const std::string& why) const {
    throw Failure(fmt::format("cannot read '{}': frame {} {}", info_.path, frame, why));
}

void MovieReader::seekBefore(int64_t pts) {
    if (av_seek_frame(format_.get(), stream_, pts, AVSEEK_FLAG_BACKWARD) < 0)
        avformat_seek_file(format_.get(), stream_, INT64_MIN, pts, pts, 0);
    // Throws away frames still held from the old position and ends draining, after which a decoder
    // takes no packets until flushed. INT64_MIN in lastPts_ means no frame was given since the
    // seek.
    avcodec_flush_buffers(decoder_.get());
    positioned_ = true;
    ended_ = false;
    lastPts_ = INT64_MIN;
}

// Returns frame_ itself, holding the frame asked for; the caller must take its contents before the
// next call. The number must be within 1 to info_.frames, which decode() checks.
const AVFrame* MovieReader::decodeTo(int frame) {
    const int64_t target = pts_[static_cast<size_t>(frame - 1)];
    // The last key frame at or before the target.
    const auto key = std::upper_bound(keyPts_.begin(), keyPts_.end(), target);
    const int keyIndex = static_cast<int>(key - keyPts_.begin()) - 1;
    const auto last = std::lower_bound(pts_.begin(), pts_.end(), lastPts_);
    // Decoding on pays when no key frame lies between the last frame and the target, or the target
    // is near. With key frames at 1, 25 and 49 and frame 30 given last, frame 40 is decoded on to;
    // frame 60 is 30 away and past key frame 49, so it seeks. Going back, or asking for the same
    // frame again, always seeks.
    const bool decodeOn = positioned_ && lastPts_ < target &&
                          ((keyIndex >= 0 && keyPts_[static_cast<size_t>(keyIndex)] <= lastPts_) ||
                           (frame - 1) - (last - pts_.begin()) < kDecodeOnFrames);
    // Each retry starts one key frame earlier, and the last from the movie's start: with keyIndex
    // 5, after key frame 5 come 4, 3, then a time before any frame. Max keeps the index at 0 for
    // targets near or before the first key frame.
    for (int attempt = 0; attempt <= kSeekRetries; ++attempt) {
        if (attempt > 0 || !decodeOn) {
            const int k = std::max(0, keyIndex - attempt);
            seekBefore(attempt > kSeekRetries - 1 ? INT64_MIN / 2 : keyPts_[static_cast<size_t>(k)]);
        }
        for (;;) {
            // Frames are asked for first and packets sent only on EAGAIN, so the decoder has room
            // for what it is sent.
            const int r = avcodec_receive_frame(decoder_.get(), frame_.get());
            if (r == 0) {
                const int64_t pts =
                    frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
                lastPts_ = pts;
                if (pts == target) return frame_.get();
                av_frame_unref(frame_.get());
                if (pts > target) break;  // landed after it: from a key frame further back
                continue;
            }
            if (r == AVERROR_EOF) {
                // Cleared before each failure so that the next request seeks, and so flushes,
                // instead of going on with a decoder in an unknown state.
                positioned_ = false;
                fail(frame, "could not be decoded: the movie ends before it (truncated or damaged)");
            }
            if (r != AVERROR(EAGAIN)) {
                positioned_ = false;
                fail(frame, fmt::format("could not be decoded ({})", avError(r)));
            }
            int got = 0;
            while ((got = av_read_frame(format_.get(), packet_.get())) >= 0 && packet_->stream_index != stream_)
                av_packet_unref(packet_.get());
            if (got < 0) {
                if (got != AVERROR_EOF) {
                    positioned_ = false;
                    fail(frame, fmt::format("could not be read: the movie is damaged ({})", avError(got)));
                }
                // Frames held back for reordering or by frame threads come out only after this
                // empty packet, so the movie's last frames depend on it. The loop then receives
                // until the target or AVERROR_EOF.
                avcodec_send_packet(decoder_.get(), nullptr);  // drain what the decoder holds
                ended_ = true;
                continue;
            }
            const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
            av_packet_unref(packet_.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                positioned_ = false;
                fail(frame, fmt::format("could not be decoded: the movie is damaged ({})", avError(sent)));
            }
        }
    }
    positioned_ = false;
    fail(frame, "could not be found: the stream's timestamps are out of order");
}

FramePtr MovieReader::decode(int frame) {
    if (frame < 1 || frame > info_.frames)
        throw Failure(fmt::format("cannot read '{}': frame {} is beyond its end (it has frames 1-{})", info_.path,
                                  frame, info_.frames));
    const AVFrame* decoded = decodeTo(frame);
    // A stream may change its size midway, but info_ describes one size for the whole movie. The
    // text is made before the unref, which resets the frame's width and height.
    if (decoded->width != info_.width || decoded->height != info_.height) {
        const std::string size = fmt::format("{} x {}", decoded->width, decoded->height);
        av_frame_unref(frame_.get());
        fail(frame, fmt::format("is {}, not the stream's {} x {}", size, info_.width, info_.height));
    }
    FramePtr copy(av_frame_alloc());
    if (!copy) throw std::bad_alloc();
    // The picture's buffers move to the new frame without copying pixels, and frame_ is left blank
    // for the next decode. The result thus stays valid while the reader goes on, also in another
    // thread.
    av_frame_move_ref(copy.get(), frame_.get());
    return copy;
}

refhost::Image MovieReader::toWorld(const AVFrame& decoded, int frame, refhost::Depth depth) const {
    // The format is the decoded frame's own, as it decides what an untagged frame is taken as and
    // may differ from the one in the container.
    const ColourTags tags =
        effectiveTags(info_.tags, static_cast<AVPixelFormat>(decoded.format), info_.width, info_.height);
    try {
        // Made anew for each call: its scaler and buffer are then not shared between threads
        // converting at the same time.
        FrameToWorld convert;
        return convert.convert(decoded, tags, depth);
    } catch (const std::runtime_error& e) {
        fail(frame, e.what());
    }
}

refhost::Image MovieReader::read(int frame, refhost::Depth depth) {
    const FramePtr decoded = decode(frame);
    return toWorld(*decoded, frame, depth);
}

}  // namespace vantorelle::movies
