// How many frames a sequence keeps in flight: `auto` from the cores and the
// memory, a number as given; and the inputs read ahead beside them.
#include <gtest/gtest.h>

#include <optional>

#include "cli/frames_in_flight.h"
#include "cli/options.h"

using namespace vantorelle;

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(cliFramesInFlight, AutoFillsTheCoresAsFarAsMemoryAllows) {
    struct Case {
        const char* what;
        int requested, frames;
        int64_t frameBytes;
        MachineShare machine;
        int expected;
    };
    const Case cases[] = {
        {"one per core", kFramesInFlightAuto, 48, 8 * kMiB, {15, 16 * kGiB}, 15},
        {"no more than the frames", kFramesInFlightAuto, 4, 8 * kMiB, {15, 16 * kGiB}, 4},
        // 4K float: 127 MiB a frame, three copies each, in half of 4 GiB: 5.
        {"memory bounds it", kFramesInFlightAuto, 48, 3840 * 2160 * 16, {15, 4 * kGiB}, 5},
        {"at least one however little memory", kFramesInFlightAuto, 48, 512 * kMiB, {15, 1 * kGiB}, 1},
        {"memory unknown: the cores", kFramesInFlightAuto, 48, 512 * kMiB, {6, std::nullopt}, 6},
        {"more cores than the option's range", kFramesInFlightAuto, 500, kMiB, {256, 64 * kGiB}, kMaxFramesInFlight},
        {"a number is kept", 3, 48, 512 * kMiB, {15, 1 * kGiB}, 3},
        {"a number within the frames", 8, 2, kMiB, {15, 16 * kGiB}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(framesInFlightFor(c.requested, c.frames, c.frameBytes, c.machine), c.expected) << c.what;
}

TEST(cliFramesInFlight, InputsReadAheadGrowWithTheFramesInFlight) {
    for (const auto [inFlight, slots] : {std::pair{1, 2}, {3, 2}, {5, 2}, {8, 4}, {15, 7}, {64, 32}})
        EXPECT_EQ(inputSlotsFor(inFlight), slots) << inFlight << " in flight";
}

TEST(cliFramesInFlight, TheMachinesMemoryIsKnownHere) {
    const std::optional<uint64_t> bytes = availableMemoryBytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GT(*bytes, uint64_t{16} * kMiB);
}

}  // namespace
