// The Windows module's frames (rendered under wine by write_frames) against
// the same frames rendered here with the Linux module.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/e2e/frame_set.h"

using namespace refhost;

namespace {

std::filesystem::path windowsFrames() {
    if (const char* dir = std::getenv("VANT_WINDOWS_FRAMES")) return dir;
    return VANT_WINDOWS_FRAMES_DEFAULT;
}

// Largest difference of one channel, in steps of the depth; float steps
// are units in the last place.
double stepsApart(const Image& a, const Image& b, int64_t& differing) {
    double worst = 0;
    differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            double d = 0;
            for (int c = 0; c < 4; ++c) {
                switch (a.depth()) {
                    case Depth::U8:
                        d = std::max(d, std::abs(double((&a.row<Pixel8>(y)[x].alpha)[c]) - (&b.row<Pixel8>(y)[x].alpha)[c]));
                        break;
                    case Depth::U16:
                        d = std::max(d, std::abs(double((&a.row<Pixel16>(y)[x].alpha)[c]) - (&b.row<Pixel16>(y)[x].alpha)[c]));
                        break;
                    case Depth::F32: {
                        const float fa = (&a.row<PixelFloat>(y)[x].alpha)[c], fb = (&b.row<PixelFloat>(y)[x].alpha)[c];
                        if (fa != fb) {
                            int32_t ia, ib;
                            std::memcpy(&ia, &fa, 4);
                            std::memcpy(&ib, &fb, 4);
                            d = std::max(d, std::abs(double(ia) - double(ib)));
                        }
                        break;
                    }
                }
            }
            differing += d > 0;
            worst = std::max(worst, d);
        }
    return worst;
}

class WindowsFrames : public ::testing::TestWithParam<e2e::FrameSpec> {};

TEST_P(WindowsFrames, MatchTheLinuxRender) {
    const std::filesystem::path folder = windowsFrames();
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no Windows frames in " << folder.string()
                     << ": run the Windows build's tests first (make test does), or set VANT_WINDOWS_FRAMES";
    const e2e::FrameSpec& f = GetParam();
    const Image windows = readRawFrame(folder / (std::string(f.name) + ".vraw"));
    Host host(e2e::module());
    const Image linux = e2e::renderFrameSpec(host, f).output;
    ASSERT_EQ(windows.depth(), linux.depth());
    ASSERT_EQ(windows.width(), linux.width());
    ASSERT_EQ(windows.height(), linux.height());
    int64_t differing = 0;
    const double worst = stepsApart(windows, linux, differing);
    std::printf("%s: %lld of %d pixels differ, by at most %g step(s)\n", f.name, static_cast<long long>(differing),
                windows.width() * windows.height(), worst);
    // Both modules and hosts are built from one source without fused
    // multiply-add or other contraction, on SSE2 arithmetic: the same
    // operations in the same order give the same bits.
    EXPECT_EQ(differing, 0) << f.name << ": by at most " << worst << " step(s)";
}

// The host's pool splits a frame's rows over threads; each pixel is
// computed alone, so the count of threads changes no bit.
TEST(ThreadCounts, GiveTheSameFrame) {
    Host one(e2e::module(), 1), three(e2e::module(), 3), all(e2e::module(), 0);
    for (const e2e::FrameSpec& f : e2e::frameSet()) {
        const Image single = e2e::renderFrameSpec(one, f).output;
        EXPECT_TRUE(single.samePixels(e2e::renderFrameSpec(three, f).output)) << f.name << ": 3 threads";
        EXPECT_TRUE(single.samePixels(e2e::renderFrameSpec(all, f).output)) << f.name << ": all cores";
    }
}

INSTANTIATE_TEST_SUITE_P(FrameSet, WindowsFrames, ::testing::ValuesIn(e2e::frameSet()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
