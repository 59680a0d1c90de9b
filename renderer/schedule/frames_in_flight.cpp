/*
 * Sizes a run from its cores, memory and frame size. framesInFlightFor sets the number of frames,
 * and the two functions after it scale renders and input slots from such a number.
 */
#include "renderer/schedule/frames_in_flight.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace vantorelle {

int framesInFlightFor(int requested, int frames, int64_t frameBytes, int64_t pixels, const MachineShare& machine) {
    const int count = std::max(1, frames);
    if (requested != kFramesInFlightAuto) return std::clamp(requested, 1, count);
    int64_t n = std::clamp(machine.cores, 1, kMaxFramesInFlight);
    if (machine.availableBytes && frameBytes > 0) {
        // With frames of 100 MB and 10 million pixels this is 300 + 80 = 380 MB; 4 GB available
        // leaves a budget of 2 GB, so 5 frames.
        const int64_t perFrame = frameBytes * kFrameCopiesInFlight + pixels * kTableBytesPerPixel / 4;
        const int64_t budget = static_cast<int64_t>(std::min<uint64_t>(*machine.availableBytes / 2, INT64_MAX));
        n = std::min<int64_t>(n, std::max<int64_t>(1, budget / perFrame));
    }
    return static_cast<int>(std::min<int64_t>(n, count));
}

int rendersAtOnceFor(int requested, int inFlight) {
    return requested == kFramesInFlightAuto ? std::max(1, inFlight / 4) : 1;
}

int inputSlotsFor(int inFlight) { return std::max(2, inFlight / 2); }

std::optional<uint64_t> availableMemoryBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        // Skips the 13 characters of "MemAvailable:"; the extraction passes over the padding and
        // stops before the unit.
        std::istringstream fields(line.substr(13));
        uint64_t kib = 0;
        if (fields >> kib) return kib * 1024;
        break;
    }
    return std::nullopt;
}

}  // namespace vantorelle
