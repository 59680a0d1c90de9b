// The built-in test card: the size, soft alpha and detail that make a
// distortion plain to see, the same at every depth.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "renderer/job/testcard.h"

using namespace vantorelle;
using refhost::Depth;

TEST(cliTestCard, SizeSoftAlphaAndDetail) {
    const refhost::Image card = makeTestCard(Depth::F32);
    ASSERT_EQ(card.width(), 1920);
    ASSERT_EQ(card.height(), 1080);
    int transparent = 0, soft = 0, opaque = 0;
    std::set<int> levels;  // distinct red values, coarsely
    double edgeEnergy = 0;  // neighbour differences: fine detail shows here
    for (int y = 0; y < card.height(); ++y) {
        const auto* row = card.row<PixelFloat>(y);
        for (int x = 0; x < card.width(); ++x) {
            const float a = row[x].alpha;
            ASSERT_GE(a, 0.0f);
            ASSERT_LE(a, 1.0f);
            (a == 0 ? transparent : a == 1 ? opaque : soft)++;
            levels.insert(static_cast<int>(row[x].red * 64));
            if (x > 0) edgeEnergy += std::abs(row[x].green - row[x - 1].green);
        }
    }
    EXPECT_GT(transparent, 0);                     // the hole
    EXPECT_GT(soft, 1920 * 2 * 30);                // a soft border all round
    EXPECT_GT(opaque, 1920 * 1080 / 2);            // mostly solid
    EXPECT_GE(levels.size(), 60u);                 // gradients, not flat colour
    EXPECT_GT(edgeEnergy / (1920.0 * 1080.0), 0.01);
    // The one-pixel checkerboard: neighbours alternate black and white.
    const auto* row = card.row<PixelFloat>(100);
    EXPECT_NE(row[1920 - 300].red, row[1920 - 299].red);
}

TEST(cliTestCard, DepthsAgreeAndTheCardIsFixed) {
    const refhost::Image f = makeTestCard(Depth::F32, 320, 180);
    const refhost::Image b = makeTestCard(Depth::U8, 320, 180);
    const refhost::Image w = makeTestCard(Depth::U16, 320, 180);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) {
            const PixelFloat p = f.row<PixelFloat>(y)[x];
            const Pixel8 q = b.row<Pixel8>(y)[x];
            const Pixel16 r = w.row<Pixel16>(y)[x];
            ASSERT_NEAR(q.alpha, p.alpha * 255.0, 0.5 + 1e-4) << x << "," << y;
            ASSERT_NEAR(q.green, p.green * 255.0, 0.5 + 1e-4) << x << "," << y;
            ASSERT_NEAR(r.red, p.red * 32768.0, 0.5 + 1e-2) << x << "," << y;
        }
    EXPECT_TRUE(makeTestCard(Depth::U8, 320, 180).samePixels(b));
}
