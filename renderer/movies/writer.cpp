/*
 * Encodes rendered frames into a movie with libavcodec and libavformat, together with audio
 * packets copied from another movie. The constructor sets up the muxer, the streams and the
 * header; encode() then numbers a frame, sends it to the encoder and has writePackets() write what
 * comes out, which in turn pulls in audio through copyAudioUntil() up to the same moment. finish()
 * drains both and commits the file. The output context and the reused packets are shared without a
 * lock, so encode() and finish() must not overlap.
 */
#include "renderer/movies/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/timecode.h>
}

#include "renderer/base/errors.h"
#include "renderer/files/write_room.h"

namespace vantorelle::movies {
namespace {

// avcodec_open2 leaves a dictionary of the entries it did not use in d, so what is freed here may
// not be the one that was filled.
struct FreeDictionary {
    AVDictionary* d = nullptr;
    ~FreeDictionary() { av_dict_free(&d); }
};

}  // namespace

void MovieWriter::fail(const std::string& why) {
    throw Failure(fmt::format("cannot write '{}': {}", spec_.target.string(), why));
}

void MovieWriter::failCode(const std::string& what, int code) {
    const std::string room = roomProblem(file_.temporary(), AVUNERROR(code));
    fail(room.empty() ? fmt::format("{} ({})", what, avError(code)) : room);
}

MovieWriter::MovieWriter(const MovieWriteSpec& spec) : spec_(spec), file_(spec.target) {
    quietLibraries();
    // openMuxer() has to run first, as addVideoStream() reads the container's flags from out_. All
    // streams must exist before writeHeader().
    addVideoStream(openMuxer());
    if (spec.audio) addAudioStreams();
    writeHeader();
}

const AVCodec* MovieWriter::openMuxer() {
    const AVCodec* codec = avcodec_find_encoder_by_name(spec_.codec->encoder);
    if (!codec)
        fail(fmt::format("this build of libavcodec has no '{}' encoder for {}", spec_.codec->encoder,
                         spec_.codec->name));
    if (const std::string why = file_.create(); !why.empty()) fail(why);
    const std::string temporary = file_.temporary().string();
    if (const int err = avformat_alloc_output_context2(&out_, nullptr, spec_.muxer, temporary.c_str()); err < 0)
        failCode("the container cannot be written", err);
    // Only a definite 0 refuses; a negative answer means the muxer cannot tell, and opening goes
    // on.
    if (avformat_query_codec(out_->oformat, codec->id, FF_COMPLIANCE_NORMAL) == 0)
        fail(fmt::format("{} cannot be stored in a {} file; choose another --codec or extension", spec_.codec->name,
                         out_->oformat->name));
    return codec;
}

void MovieWriter::addVideoStream(const AVCodec* codec) {
    const MovieWriteSpec& spec = spec_;
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw std::bad_alloc();
    AVCodecContext& e = *encoder_;
    e.width = spec.width;
    e.height = spec.height;
    e.pix_fmt = codecPixels(*spec.codec, spec.deep, spec.alpha);
    // One tick is one frame, which is why encode() can use a plain counter as pts: a rate of
    // 30000/1001 gives ticks of 1001/30000 s.
    e.time_base = av_inv_q(spec.rate);
    e.framerate = spec.rate;
    e.sample_aspect_ratio = spec.sampleAspect;
    e.color_primaries = spec.tags.primaries;
    e.color_trc = spec.tags.transfer;
    e.colorspace = spec.tags.matrix;
    e.color_range = spec.tags.range;
    e.thread_count = 0;
    // Such containers keep the codec's setup data in their header; the flag has to be set before
    // avcodec_open2.
    if (out_->oformat->flags & AVFMT_GLOBALHEADER) e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    FreeDictionary options;
    for (const EncoderOption& o : spec.codec->options) av_dict_set(&options.d, o.name, o.value, 0);
    // Set after the codec's own options, so it replaces a crf among them. A crf of 0 counts as
    // given; only negative values take the default.
    if (spec.codec->rateFactor)
        av_dict_set(&options.d, "crf", std::to_string(spec.crf >= 0 ? spec.crf : spec.codec->defaultCrf).c_str(), 0);
    if (const int err = avcodec_open2(encoder_.get(), codec, &options.d); err < 0)
        fail(fmt::format("the {} encoder refuses frames of {} x {} in {} ({})", spec.codec->name, spec.width,
                         spec.height, pixelFormatName(e.pix_fmt), avError(err)));

    video_ = avformat_new_stream(out_, nullptr);
    if (!video_) throw std::bad_alloc();
    // Copied after opening, when the encoder has filled in its setup data. The field order has to
    // be set after this call, which overwrites it.
    avcodec_parameters_from_context(video_->codecpar, encoder_.get());
    // Only a request: avformat_write_header may pick another time base, so writePackets() rescales
    // to whatever the stream ends up with.
    video_->time_base = e.time_base;
    video_->avg_frame_rate = spec.rate;
    video_->sample_aspect_ratio = spec.sampleAspect;
    video_->codecpar->field_order = spec.fieldOrder;
    if (spec.displayMatrix) {
        uint8_t* m = av_stream_new_side_data(video_, AV_PKT_DATA_DISPLAYMATRIX, sizeof *spec.displayMatrix);
        if (!m) throw std::bad_alloc();
        std::memcpy(m, spec.displayMatrix->data(), sizeof *spec.displayMatrix);
    }
    if (!spec.timecode.empty()) {
        av_dict_set(&video_->metadata, "timecode", spec.timecode.c_str(), 0);
        av_dict_set(&out_->metadata, "timecode", spec.timecode.c_str(), 0);
    }
}

// Every audio stream of the source is copied as it is (no re-encoding).
void MovieWriter::addAudioStreams() {
    AVFormatContext* in = nullptr;
    const std::string source = spec_.audio->source.string();
    if (const int err = avformat_open_input(&in, source.c_str(), nullptr, nullptr); err < 0)
        fail(fmt::format("its audio cannot be read from '{}' ({})", source, avError(err)));
    audioIn_.reset(in);
    avformat_find_stream_info(in, nullptr);
    // Streams that stay at -1 are dropped by copyAudioUntil(). With audio, video, audio in the
    // source the map becomes 1, -1, 2, as output stream 0 is the video.
    audioMap_.assign(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* s = in->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (avformat_query_codec(out_->oformat, s->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0)
            fail(
                fmt::format("the audio of '{}' ({}) cannot be stored in a {} file; give --no-audio to leave it "
                            "out",
                            source, avcodec_get_name(s->codecpar->codec_id), out_->oformat->name));
        AVStream* o = avformat_new_stream(out_, nullptr);
        if (!o) throw std::bad_alloc();
        avcodec_parameters_copy(o->codecpar, s->codecpar);
        // The source container's tag may mean nothing in this one; 0 lets the muxer choose its
        // own.
        o->codecpar->codec_tag = 0;
        o->time_base = s->time_base;
        av_dict_copy(&o->metadata, s->metadata, 0);
        o->disposition = s->disposition;
        audioMap_[i] = o->index;
    }
    audioStart_ = spec_.audio->start;
    audioEnd_ = spec_.audio->end;
    audioPacket_.reset(av_packet_alloc());
    if (!audioPacket_) throw std::bad_alloc();
}

void MovieWriter::writeHeader() {
    packet_.reset(av_packet_alloc());
    if (!packet_) throw std::bad_alloc();
    const std::string temporary = file_.temporary().string();
    if (const int err = avio_open(&out_->pb, temporary.c_str(), AVIO_FLAG_WRITE); err < 0)
        failCode("the file cannot be opened", err);
    if (const int err = avformat_write_header(out_, nullptr); err < 0) failCode("the header cannot be written", err);
}

MovieWriter::~MovieWriter() {
    if (out_) {
        // finish() leaves pb null once it has closed the file; otherwise it is closed here, since
        // avformat_free_context does not do it.
        if (out_->pb) avio_closep(&out_->pb);
        avformat_free_context(out_);
    }
}  // file_ then removes the temporary unless it was committed

FramePtr MovieWriter::convert(const refhost::Image& image) const {
    WorldToFrame to(encoder_->pix_fmt, spec_.tags, spec_.width, spec_.height);
    return to.convert(image);
}

void MovieWriter::writePackets(bool flushing) {
    // One frame sent may give no packet or several. EAGAIN means the encoder wants another frame,
    // AVERROR_EOF that the flush is complete.
    for (;;) {
        const int r = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) fail(fmt::format("the {} encoder failed ({})", spec_.codec->name, avError(r)));
        if (packet_->duration == 0) packet_->duration = 1;  // one frame: the last frame's length is kept
        // libx265 sometimes gives the first packet of a very short movie a
        // decoding time of uninitialised memory; one after its showing time
        // is never valid, so it is put before it, after the previous one.
        if (packet_->pts != AV_NOPTS_VALUE && (packet_->dts == AV_NOPTS_VALUE || packet_->dts > packet_->pts))
            packet_->dts = lastDts_ != AV_NOPTS_VALUE ? std::min(packet_->pts, lastDts_ + 1)
                                                      : packet_->pts - 1 - encoder_->has_b_frames;
        // Kept in frame ticks, before the rescale, for the next correction. A bad dts with pts 9
        // after a last dts of 4 becomes 5; on a first packet with pts 0 and has_b_frames 2 it
        // becomes -3.
        lastDts_ = packet_->dts;
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, video_->time_base);
        packet_->stream_index = video_->index;
        // Worked out before the write, which takes over the packet's contents and leaves it blank.
        // At 24 fps, dts 23 plus duration 1 gives 1000000 microseconds.
        const int64_t end = av_rescale_q(packet_->dts + packet_->duration, video_->time_base, AV_TIME_BASE_Q);
        if (const int err = av_interleaved_write_frame(out_, packet_.get()); err < 0) {
            const std::string room = roomProblem(file_.temporary(), AVUNERROR(err));
            fail(room.empty() ? fmt::format("the frame cannot be written ({})", avError(err)) : room);
        }
        // While flushing, audio waits; finish() copies the rest in one go.
        if (!flushing) copyAudioUntil(end);
    }
}

void MovieWriter::copyAudioUntil(int64_t until) {
    if (!audioIn_ || audioDone_) return;
    for (;;) {
        if (!audioPending_) {
            if (av_read_frame(audioIn_.get(), audioPacket_.get()) < 0) {
                audioDone_ = true;
                return;
            }
            audioPending_ = true;
        }
        AVPacket& p = *audioPacket_;
        // The map was sized at opening, so a stream the demuxer adds later falls outside it and is
        // skipped.
        const int target = p.stream_index < static_cast<int>(audioMap_.size()) ? audioMap_[p.stream_index] : -1;
        const AVStream* in = audioIn_->streams[p.stream_index];
        const int64_t ts = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
        if (target < 0 || ts == AV_NOPTS_VALUE) {
            av_packet_unref(&p);
            audioPending_ = false;
            continue;
        }
        const int64_t at = av_rescale_q(ts, in->time_base, AV_TIME_BASE_Q);
        // The packet stays pending for the next call. The maximum is tested first because adding
        // audioStart_ to it could overflow. With audioStart_ 2000000 and `until` 1000000, a packet
        // at 2999999 goes on now and one at 3000000 waits.
        if (until != std::numeric_limits<int64_t>::max() && at >= audioStart_ + until) return;  // later
        audioPending_ = false;
        if (at < audioStart_ || at >= audioEnd_) {
            av_packet_unref(&p);
            continue;
        }
        // Both stamps move by the same amount, keeping their distance. A start of 2000000 is 96000
        // ticks at 1/48000, so pts 96480 becomes 480.
        const int64_t shift = av_rescale_q(audioStart_, AV_TIME_BASE_Q, in->time_base);
        if (p.pts != AV_NOPTS_VALUE) p.pts -= shift;
        if (p.dts != AV_NOPTS_VALUE) p.dts -= shift;
        AVStream* out = out_->streams[target];
        av_packet_rescale_ts(&p, in->time_base, out->time_base);
        p.stream_index = target;
        p.pos = -1;
        // Takes over the packet's data, so audioPacket_ is free for the next read without an
        // unref.
        if (const int err = av_interleaved_write_frame(out_, &p); err < 0) {
            const std::string room = roomProblem(file_.temporary(), AVUNERROR(err));
            fail(room.empty() ? fmt::format("the audio cannot be written ({})", avError(err)) : room);
        }
    }
}

void MovieWriter::encode(FramePtr frame) {
    // Frames are numbered from 0 in order of arrival; the message below sees next_ already raised
    // and so counts from 1.
    frame->pts = next_++;
    if (const int err = avcodec_send_frame(encoder_.get(), frame.get()); err < 0)
        fail(fmt::format("the {} encoder refused frame {} ({})", spec_.codec->name, next_, avError(err)));
    writePackets(false);
}

void MovieWriter::finish(const std::atomic<bool>* cancel) {
    // A null frame puts the encoder in draining mode; no frame can be sent after it.
    if (const int err = avcodec_send_frame(encoder_.get(), nullptr); err < 0)
        fail(fmt::format("the {} encoder failed ({})", spec_.codec->name, avError(err)));
    writePackets(true);
    copyAudioUntil(std::numeric_limits<int64_t>::max());
    auto failCode = [&](const std::string& what, int code) {
        const std::string room = roomProblem(file_.temporary(), AVUNERROR(code));
        fail(room.empty() ? fmt::format("{} ({})", what, avError(code)) : room);
    };
    if (const int err = av_write_trailer(out_); err < 0) failCode("the movie cannot be finished", err);
    // Writes are buffered, so an earlier failure may show only here. It must be read before
    // avio_closep frees pb, and that call's final flush can fail too.
    if (out_->pb->error < 0) failCode("the movie cannot be written", out_->pb->error);
    if (const int err = avio_closep(&out_->pb); err < 0) failCode("the movie cannot be closed", err);
    if (const std::string why = file_.sync(); !why.empty()) fail(why);
    // Last chance to cancel: after commit() the target is replaced. Throwing here leaves the
    // temporary to file_'s destructor.
    if (cancel && cancel->load()) throw Interrupted();
    if (const std::string why = file_.commit(); !why.empty()) fail(why);
}

}  // namespace vantorelle::movies
