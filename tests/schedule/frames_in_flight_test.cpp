// How many frames a sequence keeps in flight: `auto` from the cores and the
// memory, a number as given; and the inputs read ahead beside them.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "renderer/schedule/frames_in_flight.h"
#include "renderer/request/options.h"

using namespace vantorelle;

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(cliFramesInFlight, AutoFillsTheCoresAsFarAsMemoryAllows) {
    constexpr int64_t k4K = 3840 * 2160;
    struct Case {
        const char* what;
        int requested, frames;
        int64_t frameBytes, pixels;
        MachineShare machine;
        int expected;
    };
    const Case cases[] = {
        {"one per core", kFramesInFlightAuto, 48, 8 * kMiB, 2 * kMiB, {15, 16 * kGiB}, 15},
        {"no more than the frames", kFramesInFlightAuto, 4, 8 * kMiB, 2 * kMiB, {15, 16 * kGiB}, 4},
        // 4K 8-bit: 32 MiB a frame, three copies and a quarter of a 253 MiB table each, in half of 1 GiB: 3.
        {"the table counts", kFramesInFlightAuto, 48, k4K * 4, k4K, {15, 1 * kGiB}, 3},
        // 4K float: 127 MiB a frame, three copies and 63 MiB each, in half of 4 GiB: 4.
        {"memory bounds it", kFramesInFlightAuto, 48, k4K * 16, k4K, {15, 4 * kGiB}, 4},
        {"at least one however little memory", kFramesInFlightAuto, 48, 512 * kMiB, 32 * kMiB, {15, 1 * kGiB}, 1},
        {"memory unknown: the cores", kFramesInFlightAuto, 48, 512 * kMiB, 32 * kMiB, {6, std::nullopt}, 6},
        {"more cores than the option's range", kFramesInFlightAuto, 500, kMiB, kMiB / 4, {256, 64 * kGiB},
         kMaxFramesInFlight},
        {"a number is kept", 3, 48, 512 * kMiB, 32 * kMiB, {15, 1 * kGiB}, 3},
        {"a number within the frames", 8, 2, kMiB, kMiB / 4, {15, 16 * kGiB}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(framesInFlightFor(c.requested, c.frames, c.frameBytes, c.pixels, c.machine), c.expected) << c.what;
}

TEST(cliFramesInFlight, AFewRenderAtOnceOnlyUnderAuto) {
    for (const auto& [requested, inFlight, renders] :
         {std::tuple{3, 3, 1}, {64, 64, 1}, {kFramesInFlightAuto, 3, 1}, {kFramesInFlightAuto, 15, 3},
          {kFramesInFlightAuto, 64, 16}})
        EXPECT_EQ(rendersAtOnceFor(requested, inFlight), renders) << requested << " asked, " << inFlight << " in flight";
}

TEST(cliFramesInFlight, InputsReadAheadGrowWithTheFramesInFlight) {
    for (const auto& [inFlight, slots] : {std::pair{1, 2}, {3, 2}, {5, 2}, {8, 4}, {15, 7}, {64, 32}})
        EXPECT_EQ(inputSlotsFor(inFlight), slots) << inFlight << " in flight";
}

TEST(cliFramesInFlight, TheMachinesMemoryIsKnownHere) {
    const std::optional<uint64_t> bytes = availableMemoryBytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GT(*bytes, uint64_t{16} * kMiB);
}

}  // namespace
