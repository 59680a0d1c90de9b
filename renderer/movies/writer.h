// A movie written frame by frame to a temporary file beside its target and
// renamed over it only when complete (renderer/files/atomic_file.h): until finish()
// succeeds the target stays as it was, and a writer destroyed unfinished
// removes its temporary.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "renderer/files/atomic_file.h"
#include "renderer/movies/av_util.h"
#include "renderer/movies/codecs.h"
#include "renderer/movies/colour.h"
#include "refhost/refhost.h"

namespace vantorelle::movies {

// Audio streams carried along from a movie: every packet of theirs that
// starts within [start, end) (the source's time, in AV_TIME_BASE units) is
// copied as it is, moved to start at the movie's beginning.
struct AudioCopy {
    std::filesystem::path source;
    int64_t start = 0, end = 0;
};

struct MovieWriteSpec {
    std::filesystem::path target;
    const char* muxer = "mov";  // the container's
    const MovieCodec* codec = nullptr;
    int width = 0, height = 0;
    AVRational rate{24, 1};
    AVRational sampleAspect{1, 1};                        // the pixel aspect
    bool deep = false;                                    // the render is deeper than 8 bits
    bool alpha = false;                                   // keep alpha (the codec holds it)
    ColourTags tags;                                      // written, and used for the conversion to YUV
    std::string timecode;                                 // of the first frame written; empty: none
    std::optional<std::array<int32_t, 9>> displayMatrix;  // how players turn the frames
    AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;           // the tag only: frames are encoded whole
    int crf = -1;                                         // codecs with a rate factor: -1 for their default
    std::optional<AudioCopy> audio;
};

class MovieWriter {
public:
    // Opens the encoder and the temporary file and writes the header. Throws
    // Failure naming the target (the encoder refuses the size, ...).
    explicit MovieWriter(const MovieWriteSpec& spec);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // A world as the frame to encode; may run on any thread, alongside
    // encode() and other conversions.
    FramePtr convert(const refhost::Image& image) const;
    // Encodes the next frame, in order (one thread at a time).
    void encode(FramePtr frame);
    // Flushes the encoder, the audio and the trailer, syncs and renames the
    // temporary over the target. Throws Failure, or Interrupted when
    // `cancel` became true before the rename.
    void finish(const std::atomic<bool>* cancel);

private:
    // The steps of opening, in order: the temporary file and its muxer
    // (returns the encoder), the video stream and its encoder, the audio
    // streams copied from spec_.audio, the header.
    const AVCodec* openMuxer();
    void addVideoStream(const AVCodec* codec);
    void addAudioStreams();
    void writeHeader();
    // fail() with the room that ran out, else `what` and the library's code.
    [[noreturn]] void failCode(const std::string& what, int code);

    void writePackets(bool flushing);
    void copyAudioUntil(int64_t videoPts);
    [[noreturn]] void fail(const std::string& why);

    MovieWriteSpec spec_;
    AtomicFile file_;
    AVFormatContext* out_ = nullptr;
    CodecPtr encoder_;
    AVStream* video_ = nullptr;
    PacketPtr packet_;
    int64_t next_ = 0;                  // frames sent
    int64_t lastDts_ = AV_NOPTS_VALUE;  // of the last video packet, in the encoder's time base
    InputPtr audioIn_;
    std::vector<int> audioMap_;  // input stream -> output stream, or -1
    int64_t audioStart_ = 0;     // AV_TIME_BASE units
    int64_t audioEnd_ = 0;
    bool audioDone_ = false;
    PacketPtr audioPacket_;
    bool audioPending_ = false;  // audioPacket_ holds a packet read ahead
};

}  // namespace vantorelle::movies
