// Many frames of an animated sequence rendered at once through the reference
// host, with more frames in flight and more iterate threads than the machine
// has cores, several rounds over: every frame must equal, bit for bit, the
// same frame rendered alone on one thread, and the process's peak memory
// must not grow from round to round.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "refhost/services.h"
#include "tests/e2e/e2e_support.h"

#include "tests/reliability/sanitized.h"

namespace {

using refhost::Depth;
using refhost::Image;

#ifdef VANT_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A field of /proc/self/status in KiB (Linux): VmHWM is the peak resident
// memory since the last reset, VmRSS what is resident now.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}
long peakRssKiB() { return statusKiB("VmHWM:"); }
long residentKiB() { return statusKiB("VmRSS:"); }

void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Under this load the allocator's per-thread arenas fragment and keep
// growing for many rounds before they level off, which would hide a leak
// in noise; with one arena the peak is flat from the first round. The
// mmap threshold is pinned too: left dynamic, it rises after the first
// large frees, and later frames' buffers and tables then come from the
// heap, whose fragments stay resident and drift the peak from round to
// round. Pinned, every large block is mapped and handed back on free, so a
// leaked output stays resident and shows, while freed ones do not.
const bool kOneArena = [] {
    return mallopt(M_ARENA_MAX, 1) == 1 && mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;
}();

int cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// An animated sequence: both knots and both amounts move with the frame.
refhost::ParamStore animatedStore(const Image& layer, int frames) {
    e2e::Controls c;
    c.amount1 = 40;
    c.amount2 = -30;
    refhost::ParamStore store = e2e::storeFor(layer, c);
    store.addKey(e2e::kAmount1, 0, 10);
    store.addKey(e2e::kAmount1, frames - 1, 80);
    store.addKey(e2e::kAmount2, 0, -60);
    store.addKey(e2e::kAmount2, frames - 1, 20);
    store.addPointKey(e2e::kKnot1, 0, layer.width() * 0.2, layer.height() * 0.3);
    store.addPointKey(e2e::kKnot1, frames - 1, layer.width() * 0.7, layer.height() * 0.6);
    store.addPointKey(e2e::kKnot2, 0, layer.width() * 0.9, layer.height() * 0.1);
    store.addPointKey(e2e::kKnot2, frames - 1, layer.width() * 0.1, layer.height() * 0.9);
    return store;
}

struct StressCase {
    const char* name;
    Depth depth;
    int32_t quality;
    bool legacy;
};

void PrintTo(const StressCase& c, std::ostream* os) { *os << c.name; }

class ConcurrentFrames : public ::testing::TestWithParam<StressCase> {};

TEST_P(ConcurrentFrames, MatchTheSerialRenderBitForBitWithoutGrowingMemory) {
    const StressCase& c = GetParam();
    // Smaller work under the sanitizers, which run many times slower.
    const int width = kSanitized ? 96 : 400, height = kSanitized ? 64 : 240;
    const int frames = kSanitized ? 8 : 3 * cores();
    const int rounds = kSanitized ? 2 : 8;
    const int inFlight = kSanitized ? 4 : 2 * cores();
    const int iterateThreads = kSanitized ? 6 : 4 * cores();

    const Image layer = testsupport::patternImage(c.depth, width, height);
    const refhost::ParamStore store = animatedStore(layer, frames);
    refhost::RenderSettings settings;
    settings.depth = c.depth;
    settings.quality = c.quality;
    settings.legacyRender = c.legacy;

    std::vector<Image> serial;
    {
        refhost::Host alone(e2e::module(), 1);
        for (int f = 0; f < frames; ++f) serial.push_back(e2e::renderOk(alone, layer, store, settings, f).output);
    }
    // Frames must differ from each other, or a mixed-up frame would pass.
    ASSERT_FALSE(serial.front().samePixels(serial.back()));

    refhost::Host shared(e2e::module(), iterateThreads);
    std::vector<long> peaks, settled;
    for (int round = 0; round < rounds; ++round) {
        resetPeakRss();
        std::vector<Image> outputs(static_cast<size_t>(frames));
        std::vector<HostError> codes(static_cast<size_t>(frames), kErrNone);
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < inFlight; ++w)
            workers.emplace_back([&] {
                for (int f = next++; f < frames; f = next++) {
                    refhost::RenderResult r = shared.render(layer, store, f, settings);
                    codes[static_cast<size_t>(f)] = r.code;
                    outputs[static_cast<size_t>(f)] = std::move(r.output);
                }
            });
        for (auto& t : workers) t.join();
        for (int f = 0; f < frames; ++f) {
            ASSERT_EQ(codes[static_cast<size_t>(f)], kErrNone) << "round " << round << " frame " << f;
            ASSERT_TRUE(outputs[static_cast<size_t>(f)].samePixels(serial[static_cast<size_t>(f)]))
                << "round " << round << " frame " << f << " differs from the serial render";
        }
        peaks.push_back(peakRssKiB());
        outputs.clear();
        settled.push_back(residentKiB());
    }
    EXPECT_EQ(refhost::suitesHeld(), 0);

    const long first = peaks.front(), last = peaks.back();
    std::printf("[ stress   ] %s: %d frames x %d rounds, %d in flight, %d iterate threads, %d cores; "
                "peak RSS first round %ld KiB, last round %ld KiB\n",
                c.name, frames, rounds, inFlight, iterateThreads, cores(), first, last);
    RecordProperty("peak_rss_first_kib", std::to_string(first));
    RecordProperty("peak_rss_last_kib", std::to_string(last));
    // How many frames overlap at the peak varies from round to round with the
    // scheduling, so growth is judged on what stays resident once a round's
    // outputs are freed: the second round against the last. Leaking a sixth
    // of each round's outputs would leave more than one round's outputs
    // between them; freed blocks go back to the system (the pinned mmap
    // threshold), so the noise stays well below that. The sanitizers keep
    // freed memory in quarantine, so memory is judged in plain builds only.
    if (!kSanitized && kOneArena && first > 0) {
        const long oneRoundOfOutputsKiB =
            static_cast<long>(frames) * width * height * static_cast<long>(refhost::bytesPerPixel(c.depth)) / 1024;
        const long early = settled[1], late = settled.back();
        EXPECT_LE(late - early, oneRoundOfOutputsKiB)
            << "resident memory after round 2: " << early << " KiB, after the last round: " << late << " KiB";
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, ConcurrentFrames,
                         ::testing::Values(StressCase{"Smart8Draft", Depth::U8, kQualityLow, false},
                                           StressCase{"Smart16High", Depth::U16, kQualityHigh, false},
                                           StressCase{"FloatHigh", Depth::F32, kQualityHigh, false},
                                           StressCase{"Legacy8High", Depth::U8, kQualityHigh, true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
