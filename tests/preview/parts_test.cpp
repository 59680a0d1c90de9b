// The preview's pieces: the latest-wins render gate, the frames held for
// the page, shell quoting of the offered command line, and the PNG frames
// the page shows.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "preview/command_line.h"
#include "preview/latest_wins.h"
#include "preview/page_png.h"
#include "preview/recent_frames.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

namespace {
namespace fs = std::filesystem;
using namespace vantorelle::preview;

TEST(LatestWinsGate, AWaitingRequestIsDroppedForANewerOneWhileTheRunningOneFinishes) {
    LatestWinsGate gate;
    std::latch firstStarted(1), releaseFirst(1);
    std::vector<std::string> ran;  // only touched by whoever holds the gate

    const auto first = gate.enter();
    auto firstDone = std::async(std::launch::async, [&] {
        return gate.run(first, [&] {
            firstStarted.count_down();
            releaseFirst.wait();
            ran.push_back("first");
        });
    });
    firstStarted.wait();

    const auto second = gate.enter();
    auto secondDone = std::async(std::launch::async, [&] { return gate.run(second, [&] { ran.push_back("second"); }); });
    const auto third = gate.enter();  // supersedes the second, which has not started

    // The second gives up while the first still holds the gate: it does not
    // wait for a render it will never make.
    EXPECT_FALSE(secondDone.get());
    releaseFirst.count_down();
    EXPECT_TRUE(firstDone.get());
    EXPECT_TRUE(gate.run(third, [&] { ran.push_back("third"); }));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "third"}));
}

TEST(LatestWinsGate, ATicketOvertakenBeforeItRunsNeverRuns) {
    LatestWinsGate gate;
    const auto older = gate.enter();
    const auto newer = gate.enter();
    bool olderRan = false, newerRan = false;
    EXPECT_FALSE(gate.run(older, [&] { olderRan = true; }));
    EXPECT_TRUE(gate.run(newer, [&] { newerRan = true; }));
    EXPECT_FALSE(olderRan);
    EXPECT_TRUE(newerRan);
    // The gate is free again after an exception in the work.
    const auto failing = gate.enter();
    EXPECT_TRUE(mentions(refusalOf<std::runtime_error>(
                             [&] { gate.run(failing, [] { throw std::runtime_error("render failed"); }); }),
                         "render failed"));
    const auto after = gate.enter();
    EXPECT_TRUE(gate.run(after, [] {}));
}

// What /bin/sh makes of a quoted word.
std::string throughShell(const std::string& quoted) {
    const std::string line = "printf '%s' " + quoted;
    FILE* pipe = popen(line.c_str(), "r");
    std::string out;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The oldest frames go first once the budget is passed; the newest stays
// even when it alone is over it.
TEST(RecentFrames, TheNewestAreHeldWithinTheBudget) {
    RecentFrames frames(100);
    struct Step {
        size_t bytes;
        std::vector<uint64_t> held;  // after adding it
    };
    const Step steps[] = {
        {40, {1}}, {40, {1, 2}}, {40, {2, 3}}, {20, {2, 3, 4}}, {150, {5}}, {10, {6}}, {100, {7}}, {0, {7, 8}},
    };
    uint64_t expectedId = 1;
    for (const Step& step : steps) {
        const uint64_t id = frames.add(std::string(step.bytes, 'x'));
        EXPECT_EQ(id, expectedId++);
        std::vector<uint64_t> held;
        for (uint64_t k = 1; k <= id; ++k)
            if (frames.find(k)) held.push_back(k);
        EXPECT_EQ(held, step.held) << "after frame " << id;
        EXPECT_EQ(frames.find(id)->size(), step.bytes);
    }
    EXPECT_EQ(frames.bytesHeld(), 100u);
}

TEST(ShellQuote, EveryWordReachesTheProgramUnchanged) {
    struct Case {
        std::string word, quoted;
    };
    const Case cases[] = {
        {"/home/me/photo.png", "/home/me/photo.png"},
        {"10.5,-3", "10.5,-3"},
        {"--amount1=-40", "--amount1=-40"},
        {"my photo.png", "'my photo.png'"},
        {"it's.png", "'it'\\''s.png'"},
        {"", "''"},
        {"$HOME/x", "'$HOME/x'"},
        {"a;rm -rf b", "'a;rm -rf b'"},
        {"*.png", "'*.png'"},
        {"`id`", "'`id`'"},
        {"\"q\"", "'\"q\"'"},
        {"tab\there", "'tab\there'"},
        {"\xc3\xa9t\xc3\xa9.png", "'\xc3\xa9t\xc3\xa9.png'"},
        {"~user", "'~user'"},
        {"=ls", "'=ls'"},  // zsh would put the path of ls here
        {"a=b", "a=b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shellQuote(c.word), c.quoted) << c.word;
        EXPECT_EQ(throughShell(shellQuote(c.word)), c.word) << c.word;
    }
}

TEST(RenderCommand, TestCardHasNoInputWordAndNegativeValuesAreAttached) {
    EXPECT_EQ(renderCommand("", "/tmp/card out.png", {{"--amount1", "-5"}, {"--depth", "8"}}),
              "vantorelle render -o '/tmp/card out.png' --amount1=-5 --depth 8");
    EXPECT_EQ(renderCommand("/in.png", "/in-vantorelle.png", {}), "vantorelle render /in.png -o /in-vantorelle.png");
    // A name that starts with '-' is no option.
    EXPECT_EQ(renderCommand("-in.png", "-in out.png", {}), "vantorelle render ./-in.png -o './-in out.png'");
}

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

std::vector<Rgba> decode(const std::string& png, int* width, int* height) {
    const fs::path file = fs::temp_directory_path() / ("vantorelle-preview-png-" + std::to_string(::getpid()) + ".png");
    std::ofstream(file, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);  // straight colour, as stored
    auto in = OIIO::ImageInput::open(file.string(), &config);
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in) return {};
    *width = in->spec().width;
    *height = in->spec().height;
    std::vector<uint8_t> bytes(static_cast<size_t>(*width) * *height * 4);
    in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, bytes.data());
    in->close();
    fs::remove(file);
    std::vector<Rgba> out;
    for (size_t i = 0; i < bytes.size(); i += 4) out.push_back({bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]});
    return out;
}

TEST(EncodePng, EveryDepthBecomesStraightEightBitRgbaWithTheHostsRounding) {
    // 3 x 2 with padded rows, so that row strides matter.
    refhost::Image u8(refhost::Depth::U8, 3, 2, 12), u16(refhost::Depth::U16, 3, 2, 8), f32(refhost::Depth::F32, 3, 2, 4);
    // alpha, red, green, blue per pixel
    const Pixel8 p8[6] = {{10, 20, 30, 40}, {255, 0, 128, 255}, {0, 200, 100, 50},
                          {1, 2, 3, 4},     {128, 64, 32, 16},  {255, 255, 255, 255}};
    const Pixel16 p16[6] = {{32768, 16384, 0, 32768}, {128, 129, 127, 32767}, {0, 5000, 10000, 20000},
                            {32768, 64, 65, 192},     {16448, 16320, 1, 2},   {32768, 32768, 32768, 32768}};
    const PixelFloat pf[6] = {{1.0f, 0.5f, 2.0f, -0.5f}, {0.0f, 0.25f, 0.75f, 1.0f}, {1.0f, 0.001f, 0.002f, 0.998f},
                              {0.5f, 0.2f, 0.4f, 0.6f},  {1.0f, 1.0f, 1.0f, 1.0f},   {0.1f, 0.3f, 0.7f, 0.9f}};
    for (int i = 0; i < 6; ++i) {
        u8.row<Pixel8>(i / 3)[i % 3] = p8[i];
        u16.row<Pixel16>(i / 3)[i % 3] = p16[i];
        f32.row<PixelFloat>(i / 3)[i % 3] = pf[i];
    }
    // 16-bit: v * 255 / 32768 to nearest; float: v * 255 to nearest, clamped to 0..255.
    auto from16 = [](int v) { return (v * 255 * 2 + 32768) / (2 * 32768); };
    // (in double: 0.7f is a little below 0.7, so 178.4999... rounds down)
    auto fromFloat = [](float v) { return static_cast<int>(std::lround(std::clamp(double{v}, 0.0, 1.0) * 255.0)); };
    std::vector<Rgba> want8, want16, wantFloat;
    for (int i = 0; i < 6; ++i) {
        want8.push_back({p8[i].red, p8[i].green, p8[i].blue, p8[i].alpha});
        want16.push_back({from16(p16[i].red), from16(p16[i].green), from16(p16[i].blue), from16(p16[i].alpha)});
        wantFloat.push_back({fromFloat(pf[i].red), fromFloat(pf[i].green), fromFloat(pf[i].blue), fromFloat(pf[i].alpha)});
    }
    // Hand-checked anchors of the two rules.
    EXPECT_EQ(want16[0], (Rgba{128, 0, 255, 255}));   // 16384 is half: 127.5 rounds up
    EXPECT_EQ(wantFloat[0], (Rgba{128, 255, 0, 255}));  // 2.0 and -0.5 clamp

    struct Case {
        const char* name;
        const refhost::Image* image;
        const std::vector<Rgba>* want;
    };
    for (const Case c : {Case{"8", &u8, &want8}, Case{"16", &u16, &want16}, Case{"float", &f32, &wantFloat}}) {
        int width = 0, height = 0;
        const auto got = decode(encodePng(*c.image), &width, &height);
        EXPECT_EQ(width, 3) << c.name;
        EXPECT_EQ(height, 2) << c.name;
        EXPECT_EQ(got, *c.want) << c.name;
    }
}

}  // namespace
