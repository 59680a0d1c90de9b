// Copy and fill: clipping of every rectangle to both worlds, padded rows,
// and conversion between depths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "refhost/services.h"

using namespace refhost;

namespace {

// Drives the host's callback tables directly, with no module involved, and checks the memory they
// leave behind. The clipping tests are table-driven: a case holds the rectangles to pass and the
// block that should change, worked out by hand, and the test body compares every destination pixel
// before checking the padding after each row. Images are built afresh inside each test, so none
// depends on what another wrote. Later tests cover bounded printing, creation and disposal of
// worlds, and suite lookup, where a successful acquire is paired with a release.
constexpr uint8_t kPadSentinel = 0xAB;

// A 4 x 3 source whose pixel (x, y) has red 10·y + x + 1; a 5 x 4 destination
// of zeros. Both have padded rows whose padding holds a sentinel.
Image markedSource() {
    Image src(Depth::U8, 4, 3, 6);
    // Reds come out as 1 to 4, 11 to 14 and 21 to 24. None repeats and none is 0, so a red found
    // in the destination names the pixel it came from, and 0 means nothing was written there.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) src.row<Pixel8>(y)[x] = Pixel8{255, static_cast<uint8_t>(10 * y + x + 1), 0, 0};
    return src;
}

Image paddedDestination() {
    Image dst(Depth::U8, 5, 4, 7);
    // Addressed as bytes because the 7 bytes of padding are not a whole number of pixels; they
    // follow the 5 pixels, at offsets 20 to 26 of each row.
    for (int y = 0; y < 4; ++y) std::memset(dst.row<uint8_t>(y) + 5 * sizeof(Pixel8), kPadSentinel, 7);
    return dst;
}

// The 7 must match what paddedDestination() marks, so this suits only images made there. A failed
// ASSERT leaves this helper but not the test that called it.
void expectPaddingUntouched(const Image& dst) {
    for (int y = 0; y < dst.height(); ++y)
        for (int i = 0; i < 7; ++i)
            ASSERT_EQ(dst.row<uint8_t>(y)[dst.width() * sizeof(Pixel8) + i], kPadSentinel) << "row " << y;
}

// An unset rectangle is passed as a null pointer, which stands for the whole world. The expected
// block is spelled out as numbers, so the test does not repeat the clipping it checks. Right and
// bottom edges are exclusive.
struct CopyCase {
    const char* name;
    std::optional<Rect> src, dst;
    Rect written;       // destination pixels that receive source pixels
    int fromX, fromY;   // source pixel that lands on the written block's corner
};

class CopyClipping : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyClipping, CopiesOnlyWhereBothRectanglesLieInsideBothWorlds) {
    const CopyCase& c = GetParam();
    Image src = markedSource();
    Image dst = paddedDestination();
    // The pointers lead into the test parameter itself, which outlives the call.
    const Rect* s = c.src ? &*c.src : nullptr;
    const Rect* d = c.dst ? &*c.dst : nullptr;
    ASSERT_EQ(utilityCallbacks()->copy(nullptr, &src.world(), &dst.world(), s, d), kErrNone);
    for (int y = 0; y < dst.height(); ++y)
        for (int x = 0; x < dst.width(); ++x) {
            const bool written = x >= c.written.left && x < c.written.right && y >= c.written.top && y < c.written.bottom;
            // Steps from the written block's corner are added to the source corner. In
            // destination_starts_above_left, destination (1, 1) is one step from (0, 0) both ways,
            // so it comes from source (3, 2): 10 · 2 + 3 + 1 = 24.
            const int expected = written ? 10 * (c.fromY + y - c.written.top) + (c.fromX + x - c.written.left) + 1 : 0;
            EXPECT_EQ(dst.row<Pixel8>(y)[x].red, expected) << "at " << x << "," << y;
        }
    expectPaddingUntouched(dst);
}

// No x satisfies x >= 0 and x < 0, so with this block every pixel is expected to keep its old
// value.
const Rect kNothing{0, 0, 0, 0};

// Whatever is clipped from one rectangle shifts the other by as much. A destination starting at
// (-2, -1) loses two columns and one row, so copying starts at source (2, 1); a source starting at
// (-1, -1) leaves the destination's first column and row alone. Rectangles of different sizes are
// not scaled: the smaller extent wins. Empty and inverted ones copy nothing and still return
// kErrNone.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, CopyClipping,
    ::testing::Values(
        CopyCase{"whole_worlds", std::nullopt, std::nullopt, {0, 0, 4, 3}, 0, 0},
        CopyCase{"inner_block", Rect{1, 1, 3, 3}, Rect{2, 0, 4, 2}, {2, 0, 4, 2}, 1, 1},
        CopyCase{"destination_runs_off_right_and_bottom", Rect{0, 0, 4, 3}, Rect{3, 2, 7, 5}, {3, 2, 5, 4}, 0, 0},
        CopyCase{"destination_starts_above_left", Rect{0, 0, 4, 3}, Rect{-2, -1, 2, 2}, {0, 0, 2, 2}, 2, 1},
        CopyCase{"source_runs_off", Rect{2, 1, 6, 5}, Rect{0, 0, 4, 4}, {0, 0, 2, 2}, 2, 1},
        CopyCase{"source_starts_outside", Rect{-1, -1, 2, 2}, Rect{0, 0, 3, 3}, {1, 1, 3, 3}, 0, 0},
        CopyCase{"smaller_source_rect_into_larger", Rect{0, 0, 2, 2}, Rect{1, 1, 5, 4}, {1, 1, 3, 3}, 0, 0},
        CopyCase{"larger_source_rect_into_smaller", Rect{0, 0, 4, 3}, Rect{0, 0, 1, 1}, {0, 0, 1, 1}, 0, 0},
        CopyCase{"empty_source", Rect{2, 2, 2, 3}, Rect{0, 0, 5, 4}, kNothing, 0, 0},
        CopyCase{"inverted_destination", Rect{0, 0, 4, 3}, Rect{3, 1, 1, 2}, kNothing, 0, 0},
        CopyCase{"source_wholly_outside", Rect{10, 10, 12, 12}, Rect{0, 0, 2, 2}, kNothing, 0, 0},
        CopyCase{"destination_wholly_outside", Rect{0, 0, 2, 2}, Rect{-5, 0, -3, 2}, kNothing, 0, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Copy, ConvertsBetweenDepthsWithTheHostsRounding) {
    Image src(Depth::U8, 2, 1);
    src.row<Pixel8>(0)[0] = Pixel8{255, 128, 1, 0};
    src.row<Pixel8>(0)[1] = Pixel8{51, 254, 255, 7};
    Image dst(Depth::U16, 2, 1);
    ASSERT_EQ(utilityCallbacks()->copy(nullptr, &src.world(), &dst.world(), nullptr, nullptr), kErrNone);
    // c · 32768 / 255, rounded: 128 -> 16448.25, 1 -> 128.5, 51 -> 6553.6, 254 -> 32639.498, 7 -> 899.51
    const Pixel16 a = dst.row<Pixel16>(0)[0], b = dst.row<Pixel16>(0)[1];
    EXPECT_EQ(a.alpha, 32768);
    EXPECT_EQ(a.red, 16448);
    // 32768 / 255 is slightly above 128.5, so the nearest value is 129; truncation would give 128.
    EXPECT_EQ(a.green, 129);
    EXPECT_EQ(a.blue, 0);
    EXPECT_EQ(b.alpha, 6554);
    EXPECT_EQ(b.red, 32639);
    EXPECT_EQ(b.blue, 900);
}

// The rectangles overlap by two columns. Copying left to right in place would read columns already
// overwritten and smear the first one: row 0 would end as 1, 1, 1, 1 and not 1, 1, 2, 3.
TEST(Copy, WithinOneWorldReadsTheSourceBeforeWriting) {
    Image img = markedSource();
    const Rect from{0, 0, 3, 3}, to{1, 0, 4, 3};
    ASSERT_EQ(utilityCallbacks()->copy(nullptr, &img.world(), &img.world(), &from, &to), kErrNone);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(img.row<Pixel8>(y)[0].red, 10 * y + 1);
        // Column x now holds what column x - 1 held: 10·y + (x - 1) + 1.
        for (int x = 1; x < 4; ++x) EXPECT_EQ(img.row<Pixel8>(y)[x].red, 10 * y + x) << x << "," << y;
    }
}

// Unlike the rectangles, for which null is a valid argument, either world being null is an error.
TEST(Copy, RefusesMissingWorlds) {
    Image img = markedSource();
    EXPECT_EQ(utilityCallbacks()->copy(nullptr, nullptr, &img.world(), nullptr, nullptr), kErrBadCallbackParam);
    EXPECT_EQ(utilityCallbacks()->copy(nullptr, &img.world(), nullptr, nullptr, nullptr), kErrBadCallbackParam);
}

// An unset colour is passed as null and must fill with transparent black; an unset rectangle means
// the whole world.
struct FillCase {
    const char* name;
    std::optional<Pixel8> color;
    std::optional<Rect> rect;
    Rect filled;
};

class FillClipping : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillClipping, FillsTheRectangleClippedToTheWorld) {
    const FillCase& c = GetParam();
    Image dst = paddedDestination();
    // The image starts as zeros, which a null colour also writes, so it is first set to 9s to tell
    // filled pixels from untouched ones.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) dst.row<Pixel8>(y)[x] = Pixel8{9, 9, 9, 9};
    ASSERT_EQ(utilityCallbacks()->fill(nullptr, c.color ? &*c.color : nullptr, c.rect ? &*c.rect : nullptr, &dst.world()),
              kErrNone);
    const Pixel8 expectIn = c.color.value_or(Pixel8{0, 0, 0, 0});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const bool in = x >= c.filled.left && x < c.filled.right && y >= c.filled.top && y < c.filled.bottom;
            const Pixel8 want = in ? expectIn : Pixel8{9, 9, 9, 9};
            const Pixel8 got = dst.row<Pixel8>(y)[x];
            EXPECT_TRUE(got.alpha == want.alpha && got.red == want.red && got.green == want.green && got.blue == want.blue)
                << "at " << x << "," << y;
        }
    expectPaddingUntouched(dst);
}

// The block {3, 2, 9, 9} is cut to {3, 2, 5, 4} by the 5 x 4 world. In the last case left is 5,
// one past the final column, so nothing is left to fill.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, FillClipping,
    ::testing::Values(FillCase{"null_colour_whole_world", std::nullopt, std::nullopt, {0, 0, 5, 4}},
                      FillCase{"colour_in_block", Pixel8{255, 1, 2, 3}, Rect{1, 1, 3, 2}, {1, 1, 3, 2}},
                      FillCase{"block_beyond_the_corner", Pixel8{255, 1, 2, 3}, Rect{3, 2, 9, 9}, {3, 2, 5, 4}},
                      FillCase{"block_before_the_origin", Pixel8{7, 7, 7, 7}, Rect{-3, -3, 1, 2}, {0, 0, 1, 2}},
                      FillCase{"inverted", Pixel8{255, 1, 2, 3}, Rect{4, 1, 2, 3}, kNothing},
                      FillCase{"outside", Pixel8{255, 1, 2, 3}, Rect{5, 0, 8, 4}, kNothing}),
    [](const auto& test) { return std::string(test.param.name); });

// The colour is given in 8 bits for both calls; only the world passed in tells the depth to
// convert to. Reading the last pixel, (1, 1), also shows that the fill got that far.
TEST(Fill, ColourIsCarriedToTheWorldsDepth) {
    Image deep(Depth::U16, 2, 2);
    Image flt(Depth::F32, 2, 2);
    const Pixel8 c{255, 51, 128, 0};
    ASSERT_EQ(utilityCallbacks()->fill(nullptr, &c, nullptr, &deep.world()), kErrNone);
    ASSERT_EQ(utilityCallbacks()->fill(nullptr, &c, nullptr, &flt.world()), kErrNone);
    EXPECT_EQ(deep.row<Pixel16>(1)[1].alpha, 32768);
    EXPECT_EQ(deep.row<Pixel16>(1)[1].red, 6554);     // 51 · 32768 / 255 = 6553.6
    EXPECT_EQ(deep.row<Pixel16>(1)[1].green, 16448);  // 16448.25
    EXPECT_FLOAT_EQ(flt.row<PixelFloat>(1)[1].red, 0.2f);
    EXPECT_FLOAT_EQ(flt.row<PixelFloat>(1)[1].alpha, 1.0f);
}

TEST(Utilities, BoundedPrintNeverWritesPastTheBuffer) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // The callback is told 6 bytes of the 8, so the last two serve as a guard that the test may
    // legally read. Of the 9 characters in "abcdef-42", 5 fit before the terminator.
    const int n = utilityCallbacks()->sprintf(buffer, 6, "%s-%d", "abcdef", 42);
    EXPECT_EQ(n, 9);  // what the whole text would take
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(buffer[6], 'x');
    EXPECT_DOUBLE_EQ(utilityCallbacks()->pow(2.0, 10.001), std::pow(2.0, 10.001));
    EXPECT_DOUBLE_EQ(utilityCallbacks()->sqrt(2.0), std::sqrt(2.0));
}

TEST(WorldSuite, MakesZeroedWorldsOfEachFormatAndTellsTheFormat) {
    const void* raw = nullptr;
    ASSERT_EQ(basicSuite()->acquire_suite(kWorldSuiteName, kWorldSuiteVersion2, &raw), kErrNone);
    const auto& ws = *static_cast<const WorldSuite2*>(raw);
    CallContext ctx;
    for (uint32_t format : {kPixelFormatArgb32, kPixelFormatArgb64, kPixelFormatArgb128}) {
        EffectWorld w{};
        ASSERT_EQ(ws.new_world(ctx.handle(), 7, 3, 1, format, &w), kErrNone);
        EXPECT_EQ(w.width, 7);
        EXPECT_EQ(w.height, 3);
        // Only the 16-bit format carries the deep flag. The 8-bit and float worlds look alike by
        // this flag, so the format has to be asked for through get_pixel_format.
        EXPECT_EQ(w.flags & kWorldFlagDeep, format == kPixelFormatArgb64 ? kWorldFlagDeep : 0);
        uint32_t told = 0;
        EXPECT_EQ(ws.get_pixel_format(&w, &told), kErrNone);
        EXPECT_EQ(told, format);
        const auto* bytes = static_cast<const uint8_t*>(w.data);
        // The range is rowbytes times height, so any row padding must be zero as well.
        EXPECT_TRUE(std::all_of(bytes, bytes + w.rowbytes * w.height, [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(ws.dispose_world(ctx.handle(), &w), kErrNone);
        // The same struct is handed in again: a second disposal has to be refused, not carried
        // out.
        EXPECT_EQ(ws.dispose_world(ctx.handle(), &w), kErrBadCallbackParam) << "disposed twice";
    }
    EffectWorld w{};
    EXPECT_EQ(ws.new_world(ctx.handle(), 2, 2, 1, kPixelFormatInvalid, &w), kErrBadCallbackParam);
    EXPECT_EQ(basicSuite()->release_suite(kWorldSuiteName, kWorldSuiteVersion2), kErrNone);
}

TEST(BasicSuite, KnowsEachSuiteOnlyByItsExactNameAndVersion) {
    struct Ask {
        const char* name;
        int32_t version;
        bool known;
    };
    // Names are case-sensitive: "PF iterate16 Suite" is known with a small i and unknown with a
    // capital one.
    const Ask asks[] = {{"PF World Suite", 2, true},        {"PF World Suite", 1, false},
                        {"PF Sampling8 Suite", 1, true},    {"PF Sampling16 Suite", 1, true},
                        {"PF SamplingFloat Suite", 1, true}, {"PF Iterate8 Suite", 1, true},
                        {"PF iterate16 Suite", 1, true},    {"PF iterateFloat Suite", 1, true},
                        {"PF Iterate16 Suite", 1, false},   {"PF Sampling8 Suite", 2, false},
                        {"", 1, false}};
    for (const Ask& a : asks) {
        // Starts as a non-null dummy, so the check below passes for an unknown suite only if the
        // call itself writes null.
        const void* s = reinterpret_cast<const void*>(1);
        const HostError code = basicSuite()->acquire_suite(a.name, a.version, &s);
        EXPECT_EQ(code == kErrNone, a.known) << a.name << " v" << a.version;
        EXPECT_EQ(s != nullptr, a.known) << a.name;
        if (a.known) basicSuite()->release_suite(a.name, a.version);
    }
}

}  // namespace
