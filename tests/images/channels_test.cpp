// The output holds the input's channels: its colour as it came (RGB, grey),
// alpha where there was one or where asked, and an EXR's passes warped with
// the same field as the colour, under their own names.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cli/start/run_main.h"
#include "renderer/images/output_channels.h"
#include "tests/support/pipeline.h"
#include "tests/support/renderer.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;

namespace {

// The loop reads one name per channel, so a given list needs at least as many entries as
// `channels`. OpenImageIO's constructor marks the fourth channel as alpha by itself, which would
// be wrong for R, G, B, Z; the index is therefore cleared and found again by name. {"A"} gives 0,
// the beauty.* names leave -1, and with several matches the last wins.
OIIO::ImageSpec specOf(int channels, OIIO::TypeDesc type, std::vector<std::string> names = {}) {
    OIIO::ImageSpec spec(40, 30, channels, type);
    if (!names.empty()) spec.channelnames = std::move(names);
    spec.alpha_channel = -1;
    for (int c = 0; c < channels; ++c)
        if (spec.channelnames[c] == "A" || spec.channelnames[c].ends_with(".A")) spec.alpha_channel = c;
    return spec;
}

// Appends to the settings already there, so a later push can add to the warp or an erase take part
// of it back. Both points lie inside the 40 by 30 fixtures, and the empty second field makes each
// value a constant instead of a key.
void addWarp(RenderOptions& o) {
    o.settings.push_back({"amount1", std::nullopt, "45", "--amount1"});
    o.settings.push_back({"knot1", std::nullopt, "18,12", "--knot1"});
    o.settings.push_back({"amount2", std::nullopt, "-30", "--amount2"});
    o.settings.push_back({"knot2", std::nullopt, "30,22", "--knot2"});
}

// Looks the channel up by name because an EXR need not give its channels back in the order they
// were written. A missing name is recorded as a failure without ending the test, since gtest's
// ASSERT macros need a function returning void; the result is then the number of channels, not a
// valid index.
size_t channelIndex(const OIIO::ImageSpec& spec, const std::string& name) {
    const auto it = std::find(spec.channelnames.begin(), spec.channelnames.end(), name);
    EXPECT_NE(it, spec.channelnames.end()) << "no channel " << name;
    return static_cast<size_t>(it - spec.channelnames.begin());
}

}  // namespace

TEST(cliChannels, TheOutputHasTheInputsChannelsUnlessAlphaIsAskedFor) {
    clitest::ScratchDir dir;
    using V = std::vector<std::string>;
    struct Case {
        const char* in;
        OIIO::ImageSpec spec;
        const char* out;
        bool alpha;
        V expected;
        OIIO::TypeDesc type;
    };
    // Rows that differ only in `alpha` show what the option adds. The others pin what follows from
    // the files: RGBA loses its alpha in a .jpg, whose type also drops from half to uint8,
    // prefixed names count as colour and keep their prefix, and a lone A comes out with R, G and B
    // beside it.
    const std::vector<Case> cases = {
        {"grey.png", specOf(1, OIIO::TypeUInt8), "out.png", false, V{"Y"}, OIIO::TypeUInt8},
        {"grey.png", specOf(1, OIIO::TypeUInt8), "out.png", true, V{"Y", "A"}, OIIO::TypeUInt8},
        {"rgb16.tif", specOf(3, OIIO::TypeUInt16), "out.tif", false, V{"R", "G", "B"}, OIIO::TypeUInt16},
        {"rgb16.tif", specOf(3, OIIO::TypeUInt16), "out.tif", true, V{"R", "G", "B", "A"}, OIIO::TypeUInt16},
        {"rgba.png", specOf(4, OIIO::TypeUInt8), "out.png", false, V{"R", "G", "B", "A"}, OIIO::TypeUInt8},
        {"rgba.exr", specOf(4, OIIO::TypeHalf), "out.jpg", false, V{"R", "G", "B"}, OIIO::TypeUInt8},
        {"grey.exr", specOf(1, OIIO::TypeFloat, {"Y"}), "out.exr", false, V{"Y"}, OIIO::TypeFloat},
        {"matte.exr", specOf(1, OIIO::TypeHalf, {"A"}), "out.exr", false, V{"R", "G", "B", "A"}, OIIO::TypeHalf},
        {"beauty.exr", specOf(3, OIIO::TypeHalf, {"beauty.R", "beauty.G", "beauty.B"}), "out.exr", false,
         V{"beauty.R", "beauty.G", "beauty.B"}, OIIO::TypeHalf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} -> {}{}", c.in, c.out, c.alpha ? " --alpha" : ""));
        // Written anew for each case, even where two rows share an input name, so no row depends
        // on an earlier one.
        clitest::writeFixture(dir / c.in, c.spec);
        RenderOptions o = clitest::renderOf(dir / c.in, dir / c.out);
        o.alpha = c.alpha;
        addWarp(o);
        ASSERT_EQ(runRender(o, clitest::quietContext()), 0);
        const OIIO::ImageSpec out = clitest::headerOf(dir / c.out);
        EXPECT_EQ(out.channelnames, c.expected);
        EXPECT_EQ(out.format, c.type);
        // Several rows write the same output name. With the old file gone, a render that wrote
        // nothing can't pass on the header of the row before.
        std::filesystem::remove(dir / c.out);
    }
}

// A grey input stays grey, and where the warp lets transparency in, an
// output without alpha holds the colour composited over black: what the
// output with alpha gives, colour times alpha.
TEST(cliChannels, WithoutAlphaTheColourIsCompositedOverBlack) {
    clitest::ScratchDir dir;
    clitest::writeFixture(dir / "grey.tif", specOf(1, OIIO::TypeUInt16));
    // The two renders share input and warp and differ only in alpha, so their pixels can be
    // compared one to one.
    for (bool alpha : {false, true}) {
        RenderOptions o = clitest::renderOf(dir / "grey.tif", dir / (alpha ? "a.tif" : "plain.tif"));
        o.alpha = alpha;
        addWarp(o);
        // With tile-edges off the warp can bring in transparent pixels from outside the layer,
        // which the count at the end of the test relies on.
        o.settings.push_back({"tile-edges", std::nullopt, "off", "--tile-edges"});
        ASSERT_EQ(runRender(o, clitest::quietContext()), 0);
    }
    const std::vector<float> plain = clitest::valuesOf(dir / "plain.tif");
    const std::vector<float> withAlpha = clitest::valuesOf(dir / "a.tif");
    // One grey value per pixel in the plain file, a Y and A pair in the other. The loop below
    // indexes both files by pixel and would read the wrong values if this didn't hold.
    ASSERT_EQ(withAlpha.size(), plain.size() * 2);
    int transparent = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        const float y = withAlpha[2 * i], a = withAlpha[2 * i + 1];
        transparent += a < 1.0f;
        // The file with alpha holds its colour unmultiplied, so y = 0.8 with a = 0.5 must appear
        // as 0.4 in the plain one. Three stored numbers enter the comparison, each rounded by up
        // to half a 16-bit step, which adds up to the 1.5 steps allowed.
        EXPECT_NEAR(plain[i], y * a, 1.5 / 65535) << "pixel " << i;
    }
    // Where alpha is 1 the product is just y, so without a transparent pixel the comparison above
    // would say nothing about compositing.
    EXPECT_GT(transparent, 0);  // the warp did reach past the layer
}

// Passes equal to the colour's channels warp to the output's colour
// channels exactly: the same field, and no alpha weighting them. Five passes
// make two groups, the second one short.
TEST(cliChannels, PassesAreWarpedWithTheColoursFieldUnderTheirNames) {
    clitest::ScratchDir dir;
    OIIO::ImageSpec spec = specOf(3, OIIO::TypeFloat);
    clitest::writeFixture(dir / "rgb.exr", spec);
    // The same values again as passes: diffuse.R = R, ..., Z = G, N.x = B.
    {
        // The pixels are read back from the file instead of computed again, so the passes are
        // copies of exactly what a reader of rgb.exr gets.
        const std::vector<float> rgb = clitest::valuesOf(dir / "rgb.exr");
        OIIO::ImageSpec passes(spec.width, spec.height, 8, OIIO::TypeFloat);
        passes.channelnames = {"R", "G", "B", "diffuse.R", "diffuse.G", "diffuse.B", "Z", "N.x"};
        // For each of the eight channels, the channel of rgb.exr it copies. Pixel 2 of Z (c = 6)
        // is v[22], taken from rgb[7], the green of pixel 2. The `same` table further down must
        // agree with this one.
        const int from[8] = {0, 1, 2, 0, 1, 2, 1, 2};
        std::vector<float> v(static_cast<size_t>(spec.width) * spec.height * 8);
        for (size_t p = 0; p < v.size() / 8; ++p)
            for (int c = 0; c < 8; ++c) v[p * 8 + c] = rgb[p * 3 + from[c]];
        auto out = OIIO::ImageOutput::create((dir / "passes.exr").string());
        ASSERT_TRUE(out->open((dir / "passes.exr").string(), passes));
        ASSERT_TRUE(out->write_image(OIIO::TypeFloat, v.data()));
        // Closing finishes the file, and a write can still fail here; the renders below open it by
        // path and need it complete.
        ASSERT_TRUE(out->close());
    }
    // Motion blur too: the passes are blurred over the colour's shutter.
    for (const auto& [high, blur] : {std::pair{true, 0}, std::pair{false, 0}, std::pair{true, 3}}) {
        SCOPED_TRACE(fmt::format("{}, motion blur {}", high ? "high" : "draft", blur));
        RenderOptions o = clitest::renderOf(dir / "passes.exr", dir / "out.exr");
        o.highQuality = high;
        addWarp(o);
        // Blur shows only if the warp changes while the shutter is open. The constant knot1 from
        // addWarp is taken out first, then two keys move the point from 8,6 to 30,20.
        if (blur) {
            o.motionBlur = blur;
            std::erase_if(o.settings, [](const ControlSetting& s) { return s.control == "knot1"; });
            o.settings.push_back({"knot1", 0, "8,6", "--key"});
            o.settings.push_back({"knot1", 2, "30,20", "--key"});
        }
        ASSERT_EQ(runRender(o, clitest::quietContext()), 0);
        const OIIO::ImageSpec out = clitest::headerOf(dir / "out.exr");
        // The loops below step through the values eight at a time, so the count has to hold before
        // they run.
        ASSERT_EQ(out.nchannels, 8);
        const std::vector<float> v = clitest::valuesOf(dir / "out.exr");
        const std::pair<const char*, const char*> same[] = {{"diffuse.R", "R"},
                                                            {"diffuse.G", "G"},
                                                            {"diffuse.B", "B"},
                                                            {"Z", "G"},
                                                            {"N.x", "B"}};
        const std::vector<float> input = clitest::valuesOf(dir / "rgb.exr");
        bool moved = false;
        for (const auto& [pass, colour] : same) {
            const size_t p = channelIndex(out, pass), c = channelIndex(out, colour);
            // Compared without tolerance: equal inputs sent through the same field must give the
            // same bits. The assert stops at the first difference instead of reporting up to 1200
            // pixels.
            for (size_t i = 0; i < v.size() / 8; ++i) ASSERT_EQ(v[i * 8 + p], v[i * 8 + c]) << pass << " at " << i;
        }
        // The passes began as copies of the colour, so a render that ignored the warp would meet
        // every equality above. This compares the output's red with the red of the unwarped input.
        for (size_t i = 0; i < input.size() / 3; ++i) moved |= v[i * 8 + channelIndex(out, "R")] != input[i * 3];
        EXPECT_TRUE(moved);  // the warp did move the pixels
    }

    // --colour-only leaves them out; a format of colour only does too.
    for (const char* out : {"colour.exr", "colour.png"}) {
        RenderOptions o = clitest::renderOf(dir / "passes.exr", dir / out);
        // True for the .exr only. The .png run leaves the option off, so there the format alone
        // must drop the passes.
        o.colourOnly = std::string(out).ends_with(".exr");
        ASSERT_EQ(runRender(o, clitest::quietContext()), 0);
        EXPECT_EQ(clitest::headerOf(dir / out).channelnames, (std::vector<std::string>{"R", "G", "B"})) << out;
    }
}

TEST(cliChannels, EveryFrameOfASequenceMustHaveTheSameChannels) {
    clitest::ScratchDir dir;
    clitest::writeFixture(dir / "in.0001.exr", specOf(3, OIIO::TypeHalf));
    // Same size and type as frame 1; the added Z is the only thing to object to.
    clitest::writeFixture(dir / "in.0002.exr", specOf(4, OIIO::TypeHalf, {"R", "G", "B", "Z"}));
    RenderOptions o = clitest::renderOf(dir / "in.####.exr", dir / "out.####.exr");
    const std::string said = refusalOf<Failure>([&] { runRender(o, clitest::quietContext()); });
    EXPECT_TRUE(mentions(said, "frame 2 ('"));
    EXPECT_TRUE(mentions(said, "same channels"));
    // Frame 1 could be rendered by itself, so its absence shows that the mismatch in frame 2 left
    // no part of the sequence behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.0001.exr"));
}

TEST(cliChannels, PassesOrAlphaLeftOutAreSaid) {
    InputChannels in;
    in.alpha = false;
    in.extraNames = {"Z", "diffuse.R"};
    // Parallel to extraNames: Z is channel 3 and diffuse.R channel 4, after the three of colour.
    // The struct is filled by hand, so no image file is read here.
    in.extraIndices = {3, 4};
    struct Case {
        const char* out;
        ChannelRequest request;
        size_t passesKept;
        const char* says;  // empty: nothing to say
    };
    // Passes are lost either by request or because of the format, and the wording tells which. The
    // .jpg row gives cause for both kinds of message and expects the one about alpha first.
    const Case cases[] = {
        {"a.exr", {}, 2, ""},
        {"a.exr", {.colourOnly = true}, 0, "--colour-only: the channels Z, diffuse.R are left out"},
        {"a.png", {}, 0, "the channels Z, diffuse.R are left out: a .png file holds colour and alpha only"},
        {"a.jpg", {.alpha = true, .colourOnly = true}, 0, "--alpha: a .jpg file holds no alpha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> warnings;
        const OutputChannels out = outputChannels(in, outputImageFormat(c.out), c.request, warnings);
        EXPECT_EQ(out.extraNames.size(), c.passesKept);
        if (std::string(c.says).empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            // Only the first warning is compared, so the order of the messages matters, and
            // front() on an empty vector is undefined; hence the assert.
            ASSERT_FALSE(warnings.empty());
            EXPECT_NE(warnings.front().find(c.says), std::string::npos) << warnings.front();
        }
    }
}
