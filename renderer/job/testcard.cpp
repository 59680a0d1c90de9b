#include "renderer/job/testcard.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace vantorelle {
namespace {

struct Rgba {
    double r, g, b, a;
};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Coverage of a line of the given half width at distance d, antialiased.
double lineCoverage(double d, double halfWidth) { return clamp01(halfWidth + 0.5 - std::abs(d)); }

double smoothstep(double e0, double e1, double x) {
    const double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

Rgba mix(Rgba a, Rgba b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// A hue wheel value in 0..1 -> saturated colour.
Rgba hue(double h) {
    auto ch = [&](double offset) { return clamp01(std::abs(std::fmod(h * 6 + offset, 6.0) - 3) - 1); };
    return {ch(0), ch(4), ch(2), 1};
}

// Where a pixel lies on the card, in the card's own units.
struct CardPlace {
    double x, y;
    int width, height;
    double unit;    // the pattern is laid out for 1080 rows
    double cx, cy;  // the centre
};

// Background: hue from left to right, darker towards the bottom. Grid: thin
// lines every 60 units, thick ones every 240, centred on the card.
Rgba backgroundAndGrid(const CardPlace& p) {
    const double u = p.x / p.width, v = p.y / p.height;
    Rgba c = hue(u * 0.85);
    const double shade = 0.35 + 0.5 * (1 - v);
    c = {c.r * shade + 0.08, c.g * shade + 0.08, c.b * shade + 0.08, 1};
    auto gridDistance = [&](double q, double centre, double spacing) {
        return std::fmod(std::abs(q - centre) + spacing / 2, spacing) - spacing / 2;
    };
    const double unit = p.unit;
    const double thin = std::max(lineCoverage(gridDistance(p.x, p.cx, 60 * unit), 0.5 * unit),
                                 lineCoverage(gridDistance(p.y, p.cy, 60 * unit), 0.5 * unit));
    const double thick = std::max(lineCoverage(gridDistance(p.x, p.cx, 240 * unit), 1.5 * unit),
                                  lineCoverage(gridDistance(p.y, p.cy, 240 * unit), 1.5 * unit));
    return mix(c, {0.92, 0.92, 0.92, 1}, std::max(thin * 0.8, thick));
}

// Concentric rings about the centre (bends show as wobbles) and a centre mark.
Rgba rings(const CardPlace& p, Rgba c) {
    const double unit = p.unit;
    const double r = std::hypot(p.x - p.cx, p.y - p.cy);
    if (r < 420 * unit) {
        const double ringD = std::fmod(r + 25 * unit, 50 * unit) - 25 * unit;
        c = mix(c, {0.02, 0.02, 0.02, 1}, lineCoverage(ringD, 1.0 * unit));
    }
    return mix(c, {1, 1, 1, 1}, lineCoverage(r - 6 * unit, 3 * unit));
}

// Fine detail, top left: a zone plate whose rings get finer outwards.
Rgba zonePlate(const CardPlace& p, Rgba c) {
    const double unit = p.unit;
    const double zx = 180 * unit, zy = 180 * unit, zr = 130 * unit;
    const double d = std::hypot(p.x - zx, p.y - zy);
    if (d >= zr) return c;
    const double k = 3.14159265358979 / (2.2 * zr);
    const double g = 0.5 + 0.5 * std::cos(k * d * d / unit);
    return mix(c, {g, g, g, 1}, smoothstep(zr, zr - 3 * unit, d));
}

// Fine detail, top right: a one-pixel checkerboard and a fan of lines.
Rgba checkerAndFan(const CardPlace& p, Rgba c) {
    const double unit = p.unit, x = p.x, y = p.y;
    const double left = p.width - 340 * unit, top = 60 * unit, size = 120 * unit;
    if (x >= left && x < left + size && y >= top && y < top + size) {
        const int checker = (static_cast<int>(std::floor(x)) + static_cast<int>(std::floor(y))) & 1;
        c = checker ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 1};
    }
    const double fx = p.width - 110 * unit, fy = 240 * unit;
    const double dx = x - fx, dy = y - fy;
    if (dy <= 0 && dy > -180 * unit && std::abs(dx) < 90 * unit) {
        const double angle = std::atan2(dx, -dy);
        const double s = 0.5 + 0.5 * std::cos(angle * 120);
        c = mix(c, {s, s, s, 1}, 0.9);
    }
    return c;
}

// Colour bars along the bottom, above a grey ramp.
Rgba barsAndRamp(const CardPlace& p, Rgba c) {
    const double unit = p.unit, x = p.x, y = p.y;
    const double barTop = p.height - 190 * unit, barBottom = p.height - 110 * unit;
    const double barLeft = 240 * unit, barRight = p.width - 240 * unit;
    if (y >= barTop && y < barBottom && x >= barLeft && x < barRight) {
        static const Rgba bars[8] = {{0.75, 0.75, 0.75, 1}, {0.75, 0.75, 0, 1},   {0, 0.75, 0.75, 1},
                                     {0, 0.75, 0, 1},       {0.75, 0, 0.75, 1},   {0.75, 0, 0, 1},
                                     {0, 0, 0.75, 1},       {0.02, 0.02, 0.02, 1}};
        const int i = std::clamp(static_cast<int>((x - barLeft) / (barRight - barLeft) * 8), 0, 7);
        c = bars[i];
    }
    if (y >= barBottom && y < barBottom + 40 * unit && x >= barLeft && x < barRight) {
        const double g = (x - barLeft) / (barRight - barLeft);
        c = {g, g, g, 1};
    }
    return c;
}

// Soft alpha: the card fades out over its outer 70 units, and a soft
// transparent hole sits right of centre.
double cardAlpha(const CardPlace& p) {
    const double unit = p.unit, x = p.x, y = p.y;
    const double edge = std::min(std::min(x + 0.5, p.width - x - 0.5), std::min(y + 0.5, p.height - y - 0.5));
    double alpha = smoothstep(0, 70 * unit, edge);
    const double hole = std::hypot(x - (p.cx + 540 * unit), y - (p.cy + 60 * unit));
    alpha *= smoothstep(30 * unit, 110 * unit, hole);
    return alpha;
}

Rgba cardPixel(double x, double y, int width, int height) {
    const CardPlace p{x, y, width, height, height / 1080.0, width / 2.0, height / 2.0};
    Rgba c = barsAndRamp(p, checkerAndFan(p, zonePlate(p, rings(p, backgroundAndGrid(p)))));
    c.a = cardAlpha(p);
    return c;
}

}  // namespace

refhost::Image makeTestCard(refhost::Depth depth, int width, int height) {
    refhost::Image card(depth, width, height);
    auto fillRows = [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgba c = cardPixel(x, y, width, height);
                switch (depth) {
                    case refhost::Depth::U8: {
                        auto q = [](double v) { return static_cast<uint8_t>(std::lround(clamp01(v) * kMaxChannel8)); };
                        card.row<Pixel8>(y)[x] = {q(c.a), q(c.r), q(c.g), q(c.b)};
                        break;
                    }
                    case refhost::Depth::U16: {
                        auto q = [](double v) {
                            return static_cast<uint16_t>(std::lround(clamp01(v) * kMaxChannel16));
                        };
                        card.row<Pixel16>(y)[x] = {q(c.a), q(c.r), q(c.g), q(c.b)};
                        break;
                    }
                    case refhost::Depth::F32:
                        card.row<PixelFloat>(y)[x] = {static_cast<float>(c.a), static_cast<float>(c.r),
                                                      static_cast<float>(c.g), static_cast<float>(c.b)};
                        break;
                }
            }
        }
    };
    // Each pixel depends only on its position, so bands of rows can be
    // computed side by side.
    const int bands = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 16);
    std::vector<std::thread> workers;
    for (int b = 1; b < bands; ++b) workers.emplace_back(fillRows, height * b / bands, height * (b + 1) / bands);
    fillRows(0, height / bands);
    for (auto& t : workers) t.join();
    return card;
}

}  // namespace vantorelle
