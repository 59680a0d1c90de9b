// Progress output: one parseable line per finished frame, or nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "renderer/schedule/progress.h"

using namespace vantorelle;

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

}  // namespace

TEST(cliProgress, LinesNameTheFrameAndCountTheFinished) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        Progress progress(ProgressMode::Lines, 100, f);
        progress.rows({106, 10, 100});  // rows are not reported in this mode
        // Frames in flight together may finish out of order.
        for (int frame : {106, 105, 107}) progress.frameDone(frame);
        progress.finish();
    }
    EXPECT_EQ(captured(f), "frame 106 (1/100)\nframe 105 (2/100)\nframe 107 (3/100)\n");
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
    }
    EXPECT_EQ(captured(f), "");
    std::fclose(f);
}

TEST(cliProgress, BarEndsWithItsLine) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        Progress progress(ProgressMode::Bar, 2, f);
        progress.frameDone(1);
        progress.frameDone(2);
        progress.finish();
    }
    const std::string text = captured(f);
    EXPECT_NE(text.find("2/2 frames"), std::string::npos);
    EXPECT_NE(text.find("100%"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    std::fclose(f);
}
