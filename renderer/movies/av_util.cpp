/*
 * Limits FFmpeg's process-wide logging to fatal messages, once, whichever thread calls first.
 */
#include "renderer/movies/av_util.h"

#include <mutex>

namespace vantorelle::movies {

void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

}  // namespace vantorelle::movies
