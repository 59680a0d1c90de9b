/*
 * Keeps frames carried by several threads in order where they share one decoder or encoder. A
 * thread waits for its number, does its decoding or encoding, and passes the turn on; a frame that
 * never passes holds up those after it until an abort or cancel.
 */
#include "renderer/movies/stream.h"

#include <fmt/format.h>

#include <chrono>

#include "renderer/base/errors.h"

namespace vantorelle::movies {

bool Turns::wait(int turn, const std::atomic<bool>* cancel) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Tested before the turn, so after an abort even the frame whose turn has come stops.
        if (aborted_ || (cancel && cancel->load())) return false;
        if (current_ == turn) return true;
        // A cancel flag is set from a signal handler, which cannot notify.
        changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void Turns::pass() {
    {
        std::lock_guard lock(mutex_);
        ++current_;
    }
    changed_.notify_all();
}

void Turns::abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
    }
    changed_.notify_all();
}

namespace {

// Why a frame waiting its turn goes no further.
[[noreturn]] void stopped(const std::atomic<bool>* cancel) {
    if (cancel && cancel->load()) throw Interrupted();
    throw Failure("stopped: an earlier frame failed");
}

}  // namespace

MovieSource::Turn::Turn(MovieSource& source, int i, const std::atomic<bool>* cancel) : source_(source) {
    // Throwing here means the destructor does not run, so a turn that never came is not passed.
    if (!source.turns_.wait(i, cancel)) stopped(cancel);
}

MovieSource::Turn::~Turn() { source_.turns_.pass(); }

void MovieSink::write(int i, const refhost::Image& image, const std::atomic<bool>* cancel) {
    if (image.width() != spec_.width || image.height() != spec_.height)
        throw Failure(fmt::format("cannot write '{}': a frame of {} x {} in a movie of {} x {}", spec_.target.string(),
                                  image.width(), image.height(), spec_.width, spec_.height));
    FramePtr frame = writer_.convert(image);
    if (!turns_.wait(i, cancel)) stopped(cancel);
    // Made only once the turn is held; it passes the turn on even when encode() throws.
    struct Pass {
        Turns& t;
        ~Pass() { t.pass(); }
    } pass{turns_};
    writer_.encode(std::move(frame));
}

}  // namespace vantorelle::movies
