#include "renderer/movies/timecode.h"

extern "C" {
#include <libavutil/timecode.h>
}

namespace vantorelle::movies {

std::string timecodeAfter(const std::string& first, AVRational rate, int64_t frames) {
    if (first.empty()) return {};
    AVTimecode tc{};
    if (av_timecode_init_from_string(&tc, rate, first.c_str(), nullptr) < 0 || tc.fps <= 0) return first;
    // Frames in a day: drop-frame counting leaves out `drop` numbers at each
    // minute but every tenth, so a day has 144 ten-minute runs of
    // 600 × fps − 9 × drop frames.
    const int64_t fps = tc.fps;
    const int64_t drop = (tc.flags & AV_TIMECODE_FLAG_DROPFRAME) ? fps / 15 : 0;
    const int64_t day = 144 * (600 * fps - 9 * drop);
    tc.flags |= AV_TIMECODE_FLAG_24HOURSMAX;
    char text[AV_TIMECODE_STR_SIZE] = {};
    return av_timecode_make_string(&tc, text, static_cast<int>(((frames % day) + day) % day));
}

}  // namespace vantorelle::movies
