// Row positions: every double and every 16.16 value the row kernels give is
// the one pixelPositions gives for the pixel alone, for both kernels, any
// start and length of run, and fields that fold, clamp and overflow.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "render/flow_rows.h"

using vant::FlowGeometry;
using vant::PixelPositions;
using vant::RowDoubles;
using vant::RowKernel;

namespace {

struct Field {
    const char* name;
    int width, height;  // the output buffer (and the input: same size)
    int downsample;     // 1/N in both directions
    double aspect;      // pixel aspect, width ÷ height
    double amount1, amount2;
    double falloff;
    double knot1X, knot1Y, knot2X, knot2Y;  // output pixels
    bool tileEdges;
    double footprintScale;
    int offsetX = 0, offsetY = 0;
};

// The field the frame set-up would make from these controls (its formulas,
// in outline: the kernels are compared with each other, not with it).
FlowGeometry geometryOf(const Field& f) {
    FlowGeometry g{};
    g.fromFullX = f.aspect / f.downsample;
    g.fromFullY = 1.0 / f.downsample;
    g.toFullX = 1.0 / g.fromFullX;
    g.toFullY = 1.0 / g.fromFullY;
    const double fo = f.falloff + 0.0001;
    g.softening = std::pow(2.0, fo * 10.0);
    const double k = (fo + fo) + 1.0;
    const double w = f.width * g.toFullX, h = f.height * g.toFullY;
    const double diag = std::sqrt(h * h + w * w);
    g.strength1 = diag * (f.amount1 * 0.4 * k);
    g.strength2 = diag * (f.amount2 * 0.4 * k);
    g.knot1X = f.knot1X;
    g.knot1Y = f.knot1Y;
    g.knot2X = f.knot2X;
    g.knot2Y = f.knot2Y;
    g.footprintScale = f.footprintScale;
    g.maxX = f.width - 1;
    g.maxY = f.height - 1;
    g.offsetX = f.offsetX;
    g.offsetY = f.offsetY;
    g.tileEdges = f.tileEdges;
    return g;
}

const Field kFields[] = {
    {"weak", 161, 97, 1, 1.0, 10, -10, 1, 40.25, 24.5, 120.75, 72.5, true, 0.75},
    {"strong_folds", 161, 97, 1, 1.0, 400, -400, 1, 40.25, 24.5, 120.75, 72.5, true, 1.0},
    {"strong_untiled", 161, 97, 1, 1.0, 400, -400, 1, 40.25, 24.5, 120.75, 72.5, false, 0.5},
    {"amount_1e6", 129, 65, 1, 1.0, 1e6, -1e6, 0.3, 32, 16, 96, 48, true, 1.0},
    {"amount_1e6_untiled", 129, 65, 1, 1.0, 1e6, 1e6, 0.3, 32, 16, 96, 48, false, 1.0},
    {"knots_on_pixels", 64, 64, 1, 1.0, 80, -60, 0, 16, 16, 48, 48, true, 0.75},
    {"downsample_3", 107, 61, 3, 1.0, 40, -40, 1, 26.7, 15.2, 80.1, 45.6, true, 0.75},
    {"aspect_2", 99, 77, 1, 2.0, 40, -30, 2.5, 25, 20, 75, 57, true, 0.75},
    {"aspect_4_3", 101, 53, 2, 4.0 / 3.0, 150, -90, 1, 25.5, 13.25, 75.5, 39.75, true, 1.0},
    {"offset_origin", 90, 50, 1, 1.0, 40, -40, 1, 20, 10, 70, 40, true, 0.75, -7, 5},
    {"negative_scale", 90, 50, 1, 1.0, 40, -40, 1, 20, 10, 70, 40, true, -0.25},
    {"one_pixel_band", 1, 1, 1, 1.0, 40, -40, 1, 0, 0, 0, 0, true, 1.0},
    {"one_column", 1, 33, 1, 1.0, 40, -40, 1, 0, 8, 0, 24, true, 1.0},
};

void PrintTo(const Field& f, std::ostream* os) { *os << f.name; }

bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

std::vector<RowKernel> kernels() {
    std::vector<RowKernel> k{RowKernel::Scalar};
    if (vant::avx2Available()) k.push_back(RowKernel::Avx2);
    return k;
}

struct RunOut {
    vant::FixedPositions fixed[vant::kRowBlockPixels];
    vant::FixedPositions fixedAlone[vant::kRowBlockPixels];  // the kernel asked for no doubles
    RowDoubles doubles;
};

bool sameFixed(const vant::FixedPositions& a, const vant::FixedPositions& b) {
    return a.x == b.x && a.y == b.y && a.radiusX == b.radiusX && a.radiusY == b.radiusY;
}

// Compares one run of a row with the pixels computed alone; returns the
// number of differing pixels (reported once with the first difference).
int compareRun(const FlowGeometry& g, RowKernel kernel, bool high, int32_t y, int32_t x0, int32_t count, RunOut& run,
               const std::string& where) {
    vant::rowPositions(kernel, g, high, y, x0, count, run.fixed, &run.doubles);
    vant::rowPositions(kernel, g, high, y, x0, count, run.fixedAlone, nullptr);
    const RowDoubles& d = run.doubles;
    int differences = 0;
    for (int32_t i = 0; i < count; ++i) {
        const PixelPositions p = vant::pixelPositions(g, high, x0 + i, y);
        const vant::FixedPositions f = vant::toFixed(p, high);
        const bool same = sameBits(d.srcX[i], p.srcX) && sameBits(d.srcY[i], p.srcY) &&
                          sameBits(d.radiusX[i], p.radiusX) && sameBits(d.radiusY[i], p.radiusY) &&
                          sameFixed(run.fixed[i], f) && sameFixed(run.fixedAlone[i], f);
        if (!same && differences++ == 0)
            ADD_FAILURE() << where << " pixel " << x0 + i << "," << y << ": row " << d.srcX[i] << "," << d.srcY[i]
                          << " r " << d.radiusX[i] << "," << d.radiusY[i] << " (16.16 " << run.fixed[i].x << ","
                          << run.fixed[i].y << ") alone " << p.srcX << "," << p.srcY << " r " << p.radiusX << ","
                          << p.radiusY << " (16.16 " << f.x << "," << f.y << ")";
    }
    return differences;
}

class RowPositionsField : public ::testing::TestWithParam<Field> {};

TEST_P(RowPositionsField, EveryKernelGivesThePixelsOwnDoublesAndFixedValues) {
    const Field& f = GetParam();
    const FlowGeometry g = geometryOf(f);
    auto run = std::make_unique<RunOut>();
    for (const RowKernel kernel : kernels()) {
        for (const bool high : {false, true}) {
            const std::string where =
                std::string(kernel == RowKernel::Avx2 ? "avx2" : "scalar") + (high ? " high" : " draft");
            int differences = 0;
            // Whole rows in runs of the block's length, and runs that start
            // anywhere and end in a partial group of four.
            for (int32_t y = -2; y < f.height + 2; ++y) {
                for (int32_t x0 = -3; x0 < f.width + 3; x0 += vant::kRowBlockPixels)
                    differences += compareRun(g, kernel, high, y, x0, vant::kRowBlockPixels, *run, where);
                differences += compareRun(g, kernel, high, y, f.width / 3 + 1, 7, *run, where);
            }
            EXPECT_EQ(differences, 0) << where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, RowPositionsField, ::testing::ValuesIn(kFields),
                         [](const auto& field) { return std::string(field.param.name); });

// Values no control reaches, in the geometry itself: the runs still agree
// with the pixels alone (NaN, infinities, the int32 range of 16.16).
TEST(RowPositions, DamagedGeometryStillAgreesPixelByPixel) {
    auto run = std::make_unique<RunOut>();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Field base{"base", 40, 20, 1, 1.0, 40, -40, 1, 10, 5, 30, 15, true, 1.0};
    for (const double strength : {nan, inf, -inf, 1e300, -1e300, 0.0}) {
        for (const bool tile : {false, true}) {
            Field f = base;
            f.tileEdges = tile;
            FlowGeometry g = geometryOf(f);
            g.strength1 = strength;
            for (const RowKernel kernel : kernels())
                for (const bool high : {false, true})
                    for (int32_t y = 0; y < f.height; ++y)
                        EXPECT_EQ(compareRun(g, kernel, high, y, -1, 45, *run, "strength " + std::to_string(strength)),
                                  0);
        }
    }
}

}  // namespace
