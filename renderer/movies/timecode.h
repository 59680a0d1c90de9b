// Timecode arithmetic for movies: a stream's timecode moved on by a number
// of frames, as a clock moves, wrapping at midnight (23:59:59:23 and one
// frame at 24 fps is 00:00:00:00), drop-frame counting kept.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

namespace vantorelle::movies {

// The timecode `frames` frames (0 or more) after `first` ("HH:MM:SS:FF", ';'
// before the frames for drop frame) at `rate`; `first` as it is when it is no
// timecode at that rate, empty for empty.
std::string timecodeAfter(const std::string& first, AVRational rate, int64_t frames);

}  // namespace vantorelle::movies
