/*
 * Paints numbered frames straight into raw video buffers, encodes them and muxes them, with an
 * optional tone, into one file. The container, encoders and streams are set up first, because the
 * header written next fixes what the file holds. Then, frame by frame, the picture is filled, sent
 * to the encoder and its packets drained to the muxer, with audio kept level. Flushing and the
 * trailer come last. A single owner holds the library objects, so an early return with an error
 * text still releases them.
 */
#include "tests/video/clip_maker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstdint>

namespace vantorelle::testclips {
namespace {

std::string err(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

// The sample of component `c` at (x, y) for frame `n`, on a scale of `max`.
int sample(const ClipSpec& s, const AVPixFmtDescriptor& d, int c, int x, int y, int n, int max) {
    // The caller passes x and y in full-size picture coordinates, for subsampled chroma too, so
    // the bars and the half-height split line up across planes. In RGB no component counts as
    // chroma: the bars go into red, green and blue alike, and a flat colour uses flatY for all
    // three.
    const bool rgb = d.flags & AV_PIX_FMT_FLAG_RGB;
    const bool alpha = (d.flags & AV_PIX_FMT_FLAG_ALPHA) && c == d.nb_components - 1;
    const bool chroma = !rgb && !alpha && c > 0;
    if (s.flatColour) {
        const int v8 = alpha ? 255 : c == 0 || rgb ? s.flatY : c == 1 ? s.flatU : s.flatV;
        return v8 * max / 255;
    }
    if (y < s.height / 2) {
        if (chroma) return (max + 1) / 2;
        if (alpha) return max;
        // At width 64 a bar is 8 pixels wide. Frame 5 is 00000101, so bars 5 and 7 are light: 818
        // against 204 at 10 bits. Only the low 8 bits show, so frame 256 looks like 0.
        const int bar = x * kNumberBits / s.width;
        const bool on = (n >> (kNumberBits - 1 - bar)) & 1;
        return on ? max * 4 / 5 : max / 5;
    }
    // At 10 bits lo is 63 and span 897, so values stay within 63..960. The next frame moves a
    // pixel's ramp by 4099 mod 898, which is 507, so neighbouring frames differ everywhere in this
    // half. Alpha runs the opposite way to the same formula.
    const int lo = max / 16, span = max - 2 * lo;  // within limited range
    const int64_t ramp = (int64_t{x} * 131 + int64_t{y} * 977 + int64_t{n} * 4099 + c * 333) % (span + 1);
    return lo + static_cast<int>(alpha ? span - ramp : ramp);
}

void fill(AVFrame& f, const ClipSpec& s, int n) {
    const AVPixFmtDescriptor& d = *av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f.format));
    for (int c = 0; c < d.nb_components; ++c) {
        const AVComponentDescriptor& cd = d.comp[c];
        const bool sub = !(d.flags & AV_PIX_FMT_FLAG_RGB) && (c == 1 || c == 2);
        // Rounds up, so an odd width keeps its last chroma column: 65 pixels at half width give 33
        // samples.
        const int w = sub ? AV_CEIL_RSHIFT(s.width, d.log2_chroma_w) : s.width;
        const int h = sub ? AV_CEIL_RSHIFT(s.height, d.log2_chroma_h) : s.height;
        const int max = (1 << cd.depth) - 1;
        for (int y = 0; y < h; ++y) {
            // Rows are linesize bytes apart, which may include padding, so the offset can't be
            // worked out from the width.
            uint8_t* line = f.data[cd.plane] + static_cast<ptrdiff_t>(y) * f.linesize[cd.plane];
            for (int x = 0; x < w; ++x) {
                const int v = sample(s, d, c, sub ? x << d.log2_chroma_w : x, sub ? y << d.log2_chroma_h : y, n, max);
                if (cd.depth > 8)
                    reinterpret_cast<uint16_t*>(line + x * cd.step)[0] = static_cast<uint16_t>(v);
                else
                    line[x * cd.step + cd.offset] = static_cast<uint8_t>(v);
            }
        }
    }
}

// Members start null and the free calls accept null, so this can be destroyed after any failed
// step. The file handle is closed before the format context that points to it is freed.
struct Clip {
    AVFormatContext* out = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Clip() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (out) {
            if (out->pb) avio_closep(&out->pb);
            avformat_free_context(out);
        }
    }
};

// Takes packets until the encoder wants more input or has been flushed to its end; both count as
// success. A missing video duration becomes one frame, set before rescaling because it is still in
// encoder units. With a stream time base of 1/24000, timestamp 1 at 1001/24000 becomes 1001.
// Writing takes over the packet's data and leaves it blank for the next round.
int drain(Clip& clip, AVCodecContext* enc, AVStream* st) {
    for (;;) {
        int r = avcodec_receive_packet(enc, clip.packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
        if (r < 0) return r;
        if (clip.packet->duration == 0 && enc->codec_type == AVMEDIA_TYPE_VIDEO) clip.packet->duration = 1;
        av_packet_rescale_ts(clip.packet, enc->time_base, st->time_base);
        clip.packet->stream_index = st->index;
        if ((r = av_interleaved_write_frame(clip.out, clip.packet)) < 0) return r;
    }
}

}  // namespace

std::string makeClip(const std::string& path, const ClipSpec& s) {
    av_log_set_level(AV_LOG_FATAL);
    Clip clip;
    int r =
        avformat_alloc_output_context2(&clip.out, nullptr, s.muxer.empty() ? nullptr : s.muxer.c_str(), path.c_str());
    if (r < 0) return err("container", r);
    const AVCodec* codec = avcodec_find_encoder_by_name(s.encoder.c_str());
    if (!codec) return "no encoder " + s.encoder;
    clip.video = avcodec_alloc_context3(codec);
    AVCodecContext& e = *clip.video;
    e.width = s.width;
    e.height = s.height;
    e.pix_fmt = s.pixels;
    // One tick is one frame, so timestamps are plain frame counts.
    e.time_base = {s.rateDen, s.rateNum};
    e.framerate = {s.rateNum, s.rateDen};
    e.colorspace = s.matrix;
    e.color_range = s.range;
    e.color_primaries = s.primaries;
    e.color_trc = s.transfer;
    if (s.sampleAspectNum > 0) e.sample_aspect_ratio = {s.sampleAspectNum, s.sampleAspectDen};
    if (s.gop > 0) e.gop_size = s.gop;
    if (s.bFrames >= 0) e.max_b_frames = s.bFrames;
    // Must be set before the encoder opens: such containers want the codec's setup data in their
    // header, not in the packets.
    if (clip.out->oformat->flags & AVFMT_GLOBALHEADER) e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    if (s.encoder == "libx264") av_dict_set(&opts, "preset", "veryfast", 0);
    if (s.encoder == "prores_ks" && av_pix_fmt_desc_get(s.pixels)->flags & AV_PIX_FMT_FLAG_ALPHA)
        av_dict_set(&opts, "profile", "4444", 0);
    r = avcodec_open2(&e, codec, &opts);
    // Opening leaves unused options in the dictionary, so it is freed before the result is
    // checked.
    av_dict_free(&opts);
    if (r < 0) return err("video encoder", r);
    AVStream* vs = avformat_new_stream(clip.out, nullptr);
    // Copied after opening, when the encoder has its setup data. The field order is set
    // afterwards, since this copy would overwrite it.
    avcodec_parameters_from_context(vs->codecpar, &e);
    vs->time_base = e.time_base;
    vs->avg_frame_rate = e.framerate;
    vs->sample_aspect_ratio = e.sample_aspect_ratio;
    vs->codecpar->field_order = s.fieldOrder;
    if (s.rotation != 0)
        av_display_rotation_set(reinterpret_cast<int32_t*>(
                                    av_stream_new_side_data(vs, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t))),
                                -s.rotation);  // set turns one way, get reads the other
    if (!s.timecode.empty()) av_dict_set(&vs->metadata, "timecode", s.timecode.c_str(), 0);

    AVStream* as = nullptr;
    if (s.audio) {
        const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        clip.audio = avcodec_alloc_context3(pcm);
        clip.audio->sample_fmt = AV_SAMPLE_FMT_S16;
        clip.audio->sample_rate = 48000;
        av_channel_layout_default(&clip.audio->ch_layout, 2);
        clip.audio->time_base = {1, 48000};
        if ((r = avcodec_open2(clip.audio, pcm, nullptr)) < 0) return err("audio encoder", r);
        as = avformat_new_stream(clip.out, nullptr);
        avcodec_parameters_from_context(as->codecpar, clip.audio);
        as->time_base = clip.audio->time_base;
    }
    if ((r = avio_open(&clip.out->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) return err("open", r);
    if ((r = avformat_write_header(clip.out, nullptr)) < 0) return err("header", r);

    clip.frame = av_frame_alloc();
    clip.packet = av_packet_alloc();
    // Audio in blocks of 1/100 s, a tone whose sample values step with time.
    const int64_t audioSamples = as ? int64_t{s.frames} * 48000 * s.rateDen / s.rateNum : 0;
    int64_t audioDone = 0;
    // Writes whole blocks of 480 samples until the given time is reached. At 24000/1001 the first
    // frame ends at sample 2002, so five blocks go out and audioDone stands at 2400; the next call
    // continues from there.
    auto writeAudioUntil = [&](int64_t until) -> int {
        while (as && audioDone < std::min(until, audioSamples)) {
            AVFrame* a = av_frame_alloc();
            a->format = AV_SAMPLE_FMT_S16;
            a->nb_samples = 480;
            av_channel_layout_copy(&a->ch_layout, &clip.audio->ch_layout);
            a->sample_rate = 48000;
            av_frame_get_buffer(a, 0);
            auto* p = reinterpret_cast<int16_t*>(a->data[0]);
            for (int i = 0; i < 480 * 2; ++i)
                p[i] = static_cast<int16_t>(8000 * std::sin(static_cast<double>(audioDone + i / 2) * 0.05));
            a->pts = audioDone;
            audioDone += 480;
            int e2 = avcodec_send_frame(clip.audio, a);
            av_frame_free(&a);
            if (e2 < 0 || (e2 = drain(clip, clip.audio, as)) < 0) return e2;
        }
        return 0;
    };
    for (int n = 1; n <= s.frames; ++n) {
        // The encoder may still hold the previous picture, so a fresh buffer is taken instead of
        // painting over the old one. This also resets the frame's fields, which is why format and
        // size are set again.
        av_frame_unref(clip.frame);
        clip.frame->format = s.pixels;
        clip.frame->width = s.width;
        clip.frame->height = s.height;
        if ((r = av_frame_get_buffer(clip.frame, 0)) < 0) return err("frame", r);
        fill(*clip.frame, s, n);
        // ProRes keeps the tags in every frame's header too, and its decoder's win.
        clip.frame->colorspace = s.matrix;
        clip.frame->color_range = s.range;
        clip.frame->color_primaries = s.primaries;
        clip.frame->color_trc = s.transfer;
        // A non-empty times list needs at least as many entries as there are frames; at() throws
        // otherwise.
        clip.frame->pts = s.times.empty() ? n - 1 : s.times.at(static_cast<size_t>(n - 1));
        if ((r = avcodec_send_frame(&e, clip.frame)) < 0) return err("encode", r);
        if ((r = drain(clip, &e, vs)) < 0) return err("write", r);
        if ((r = writeAudioUntil(int64_t{n} * 48000 * s.rateDen / s.rateNum)) < 0) return err("audio", r);
    }
    // A null frame tells the encoder that input has ended, so it releases pictures held back for
    // reordering.
    avcodec_send_frame(&e, nullptr);
    if ((r = drain(clip, &e, vs)) < 0) return err("flush", r);
    if ((r = writeAudioUntil(audioSamples)) < 0) return err("audio", r);
    if (as) {
        avcodec_send_frame(clip.audio, nullptr);
        drain(clip, clip.audio, as);
    }
    if ((r = av_write_trailer(clip.out)) < 0) return err("trailer", r);
    return {};
}

}  // namespace vantorelle::testclips
