// A movie input and a movie output shared by the frames in flight: frames
// are decoded and encoded one at a time and in their order in the range,
// whichever thread carries them, while the rest of each frame's work
// (rendering, colour conversion) overlaps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "renderer/movies/reader.h"
#include "renderer/movies/writer.h"
#include "refhost/refhost.h"

namespace vantorelle::movies {

// Turns taken in order 0, 1, 2, ...: wait(i) returns once turn i has come
// (true), or once abort() was called or `cancel` became true (false).
class Turns {
public:
    bool wait(int turn, const std::atomic<bool>* cancel);
    void pass();  // the turn waited for is done: the next may go
    void abort();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int current_ = 0;
    bool aborted_ = false;
};

class MovieSource {
public:
    MovieSource(const std::filesystem::path& path, int64_t maxPixels) : reader_(path, maxPixels) {}
    const MovieInfo& info() const { return reader_.info(); }
    MovieReader& reader() { return reader_; }

    // The i-th frame of the range holds the reader while it lives; the
    // frames after it wait (without memory of their own) till it is gone.
    class Turn {
    public:
        Turn(MovieSource& source, int i, const std::atomic<bool>* cancel);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        // The frame decoded; convert() it once the turn is over.
        FramePtr decode(int frame) { return source_.reader_.decode(frame); }

    private:
        MovieSource& source_;
    };

    refhost::Image convert(const AVFrame& decoded, int frame, refhost::Depth depth) const {
        return reader_.toWorld(decoded, frame, depth);
    }

    // Frames waiting their turn stop (the run failed or was interrupted).
    void abort() { turns_.abort(); }

private:
    MovieReader reader_;
    Turns turns_;
};

class MovieSink {
public:
    explicit MovieSink(const MovieWriteSpec& spec) : spec_(spec), writer_(spec) {}

    // The i-th frame of the range: converted at once, encoded in its turn.
    // Throws Failure (also for an image of another size), Interrupted.
    void write(int i, const refhost::Image& image, const std::atomic<bool>* cancel);
    // After the last frame: the movie completed and renamed into place.
    void finish(const std::atomic<bool>* cancel) { writer_.finish(cancel); }
    void abort() { turns_.abort(); }

private:
    MovieWriteSpec spec_;
    MovieWriter writer_;
    Turns turns_;
};

}  // namespace vantorelle::movies
