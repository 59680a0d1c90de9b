// Progress output: a bar with times and rates on a terminal, one time-stamped
// line per finished frame for farm logs, a summary, or nothing. The clocks
// are fakes, so every figure is known.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "renderer/schedule/progress.h"

using namespace vantorelle;
using namespace std::chrono_literals;

namespace {

std::string captured(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

// A clock that moves only when told: 2026-03-02T14:05:31Z at the start.
struct FakeClock {
    std::shared_ptr<std::chrono::steady_clock::duration> passed =
        std::make_shared<std::chrono::steady_clock::duration>(0);
    ProgressClock clock() const {
        auto p = passed;
        return {[p] { return std::chrono::steady_clock::time_point{} + *p; },
                [p] {
                    return std::chrono::system_clock::from_time_t(1772460331) +
                           std::chrono::duration_cast<std::chrono::system_clock::duration>(*p);
                }};
    }
    void advance(std::chrono::steady_clock::duration d) const { *passed += d; }
};

// The last redraw of the bar (after the last carriage return), without the
// erase-to-end-of-line code.
std::string lastBar(const std::string& text, size_t end) {
    const size_t start = text.rfind('\r', end - 1);
    std::string bar = text.substr(start + 1, end - start - 1);
    if (const size_t k = bar.find("\x1b[K"); k != std::string::npos) bar.erase(k);
    return bar;
}

}  // namespace

TEST(cliProgress, LinesAreTimeStampedWithTheFrameTheCountAndThePercent) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    FakeClock clock;
    {
        Progress progress(ProgressMode::Lines, 100, f, clock.clock());
        progress.rows({106, 10, 100});  // rows are not reported in this mode
        // Frames in flight together may finish out of order.
        for (int frame : {106, 105, 107}) {
            clock.advance(2s);
            progress.frameDone(frame);
        }
        progress.finish();
        progress.summary(std::uintmax_t{3 * 1024 * 1024 + 512 * 1024});
    }
    EXPECT_EQ(captured(f),
              "2026-03-02T14:05:33Z frame 106 done: 1/100 frames, 1.0%\n"
              "2026-03-02T14:05:35Z frame 105 done: 2/100 frames, 2.0%\n"
              "2026-03-02T14:05:37Z frame 107 done: 3/100 frames, 3.0%\n"
              "2026-03-02T14:05:37Z 3 frames in 6.00 s, 0.50 fps, 3.5 MiB written\n");
    std::fclose(f);
}

TEST(cliProgress, SilentWhenNotATerminalUnlessAsked) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(resolveProgressMode(ProgressMode::Auto, f), ProgressMode::None);
    EXPECT_EQ(resolveProgressMode(ProgressMode::Bar, f), ProgressMode::Bar);
    {
        Progress progress(ProgressMode::Auto, 2, f);
        progress.rows({1, 5, 10});
        progress.frameDone(1);
        progress.frameDone(2);
        progress.finish();
        progress.summary(std::uintmax_t{100});
    }
    EXPECT_EQ(captured(f), "");
    std::fclose(f);
}

// Half of 4 frames in 10 s: 10 s left, 0.20 fps; the rows of the one frame in
// flight count towards the percent.
TEST(cliProgress, BarShowsElapsedLeftAndRateThenASummary) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    FakeClock clock;
    size_t afterTwo = 0, afterRows = 0;
    {
        Progress progress(ProgressMode::Bar, 4, f, clock.clock());
        clock.advance(5s);
        progress.frameDone(1);
        clock.advance(5s);
        progress.frameDone(2);
        afterTwo = captured(f).size();
        clock.advance(1s);
        progress.rows({3, 50, 100});
        afterRows = captured(f).size();
        clock.advance(4s);
        progress.frameDone(3);
        clock.advance(5s);
        progress.frameDone(4);
        clock.advance(3min);  // the movie's finishing counts in the summary's time
        progress.finish();
        progress.summary(std::uintmax_t{2048});
    }
    const std::string text = captured(f);
    EXPECT_EQ(lastBar(text, afterTwo),
              "[###############...............]  50%  2/4 frames  elapsed 0:00:10  left "
              "0:00:10  0.20 fps");
    EXPECT_EQ(lastBar(text, afterRows),
              "[##################............]  62%  2/4 frames  elapsed 0:00:11  left "
              "0:00:06  0.18 fps  rows 50%");
    const size_t end = text.find('\n');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(lastBar(text, end), "[##############################] 100%  4/4 frames  elapsed 0:00:20  0.20 fps");
    EXPECT_EQ(text.substr(end + 1), "4 frames in 0:03:20, 0.02 fps, 2.0 KiB written\n");
    std::fclose(f);
}

TEST(cliProgress, FiguresAreFormattedAsLogsShowThem) {
    EXPECT_EQ(formatDuration(0s), "0:00:00");
    EXPECT_EQ(formatDuration(59900ms), "0:00:59");
    EXPECT_EQ(formatDuration(3h + 2min + 5s), "3:02:05");
    EXPECT_EQ(formatDuration(-5s), "0:00:00");
    EXPECT_EQ(formatTimeStamp(std::chrono::system_clock::from_time_t(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(formatBytes(0), "0 B");
    EXPECT_EQ(formatBytes(1023), "1023 B");
    EXPECT_EQ(formatBytes(1536), "1.5 KiB");
    EXPECT_EQ(formatBytes(std::uintmax_t{5} << 30), "5.0 GiB");
}
