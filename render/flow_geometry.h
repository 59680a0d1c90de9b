// Where in the input one output pixel's colour comes from: the two knots'
// radial forces displace the position, Tile Edges folds it back into the
// input, and at high quality the local stretch of the distortion sizes the
// area sampled there.
//
// All geometry is float64 in the order and grouping written below; the
// grouping decides the last bits of every position handed to the host.
#pragma once

#include <cmath>
#include <cstdint>

#include "render/flow_state.h"

namespace vant {

// Float64 to int32 by truncation toward zero. Values the int32 range cannot
// hold, NaN included, give the most negative int32: a position there lies
// outside any input. The range test comes first, so no conversion is ever
// undefined.
inline int32_t truncToInt32(double value) {
    if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(value);
    return INT32_MIN;
}

// Folds coordinate s into the band [inset, bound − inset] as a triangle wave
// of period 2 × period; period is always bound − 2 × inset.
inline double mirrorCoordinate(double s, double period, double inset, double bound) {
    // A band of no width (a one-pixel input, or a footprint as wide as the
    // input): every position folds to the middle. So does a position that
    // overflowed to infinity or NaN (only extreme or damaged parameter values
    // reach one): it has no place to fold from, and the middle keeps the
    // sample inside the input.
    if (!(period > 0.0) || !std::isfinite(s)) return bound / 2.0;

    const double high = bound - inset;

    // Within the first period the count is 0 and the remainder s itself (s < P
    // keeps s ÷ P below 1 after rounding), so the division can be skipped;
    // this is the common case of a displaced position inside the input.
    if (s >= 0.0 && s < period) {
        const double m = s + inset;
        return m > high ? high : m;
    }

    const double quotient = s / period;
    if (quotient > -2147483649.0 && quotient < 2147483648.0) {
        const int32_t n = truncToInt32(quotient);
        double r = s - static_cast<double>(n) * period;
        int64_t k = n;
        if (r < 0.0) {
            r = r + period;
            k = static_cast<int64_t>(n) - 1;
        }
        const double m = r + inset;
        const double folded = (k & 1) != 0 ? bound - m : m;
        // The remainder carries the rounding of s ÷ period and n × period,
        // which grows with |s|: far-displaced positions can land a little
        // outside the band. Only those are moved, to its nearer edge.
        if (folded < inset) return inset;
        if (folded > high) return high;
        return folded;
    }

    // Too many periods away for an int32 count: fold in float64. fmod is
    // exact, so the position within the double period is too.
    const double doublePeriod = period + period;
    double t = std::fmod(s, doublePeriod);
    if (t < 0.0) t = t + doublePeriod;
    const double folded = t < period ? t + inset : bound - ((t - period) + inset);
    if (folded < inset) return inset;
    if (folded > high) return high;
    return folded;
}

struct Displacement {
    double x;
    double y;
};

// The force law. For each knot, (ux, uy) is the pixel's offset from the knot
// in buffer pixels; the knot moves the sample by f times that offset, with
// f = S ÷ (d² + softening) and d the distance in full-resolution units.
inline Displacement forceDisplacement(const FlowGeometry& s, double ux1, double uy1, double ux2, double uy2) {
    const double dx1 = ux1 * s.toFullX;
    const double dy1 = uy1 * s.toFullY;
    const double q1 = (dx1 * dx1 + s.softening) + dy1 * dy1;
    const double f1 = s.strength1 / q1;

    const double dx2 = ux2 * s.toFullX;
    const double dy2 = uy2 * s.toFullY;
    const double q2 = (dx2 * dx2 + s.softening) + dy2 * dy2;
    const double f2 = s.strength2 / q2;

    return {(f1 * dx1) * s.fromFullX + (f2 * dx2) * s.fromFullX, (f1 * dy1) * s.fromFullY + (f2 * dy2) * s.fromFullY};
}

constexpr double kMaxFootprint = 64.0;  // input pixels, before the half pixel

// One pixel's source position, folded when Tile Edges is on, and at high
// quality its footprint's half sizes (0 at draft quality), in input pixels.
struct PixelPositions {
    double srcX;
    double srcY;
    double radiusX;
    double radiusY;
};

inline PixelPositions pixelPositions(const FlowGeometry& s, bool high, int32_t x, int32_t y) {
    const double X = static_cast<double>(x);
    const double Y = static_cast<double>(y);
    const double ux1 = X - s.knot1X;
    const double uy1 = Y - s.knot1Y;
    const double ux2 = X - s.knot2X;
    const double uy2 = Y - s.knot2Y;
    const Displacement disp = forceDisplacement(s, ux1, uy1, ux2, uy2);

    double srcX = (X + disp.x) + static_cast<double>(s.offsetX);
    double srcY = (Y + disp.y) + static_cast<double>(s.offsetY);
    const double maxX = static_cast<double>(s.maxX);
    const double maxY = static_cast<double>(s.maxY);

    if (!high) {
        if (s.tileEdges) {
            srcX = mirrorCoordinate(srcX, maxX, 0.0, maxX);
            srcY = mirrorCoordinate(srcY, maxY, 0.0, maxY);
        }
        return {srcX, srcY, 0.0, 0.0};
    }

    // The footprint: how much the displacement changes one pixel to the right
    // and one pixel down. The 1 is added to the offset from the knot, not to
    // the pixel position.
    const Displacement right = forceDisplacement(s, ux1 + 1.0, uy1, ux2 + 1.0, uy2);
    const Displacement down = forceDisplacement(s, ux1, uy1 + 1.0, ux2, uy2 + 1.0);
    const double stretchX = std::fmax(std::fabs(disp.x - right.x), std::fabs(disp.x - down.x));
    const double stretchY = std::fmax(std::fabs(disp.y - right.y), std::fabs(disp.y - down.y));
    double rX = std::fmin(kMaxFootprint, stretchX * s.footprintScale);
    double rY = std::fmin(kMaxFootprint, stretchY * s.footprintScale);
    // An Antialiasing value below the first choice (a damaged project) makes
    // the scale negative; a footprint has no negative size.
    if (rX < 0.0) rX = 0.0;
    if (rY < 0.0) rY = 0.0;

    if (s.tileEdges) {
        srcX = mirrorCoordinate(srcX, maxX - (rX + rX), rX, maxX);
        srcY = mirrorCoordinate(srcY, maxY - (rY + rY), rY, maxY);
    }
    return {srcX, srcY, rX, rY};
}

// The same in the 16.16 units handed to the host: the source position, and
// at high quality the footprint's half sizes with the half pixel added.
struct FixedPositions {
    int32_t x;
    int32_t y;
    int32_t radiusX;
    int32_t radiusY;
};

inline FixedPositions toFixed(const PixelPositions& p, bool high) {
    FixedPositions f;
    f.x = truncToInt32(p.srcX * 65536.0);
    f.y = truncToInt32(p.srcY * 65536.0);
    f.radiusX = high ? kFixedHalf + truncToInt32(p.radiusX * 65536.0) : 0;
    f.radiusY = high ? kFixedHalf + truncToInt32(p.radiusY * 65536.0) : 0;
    return f;
}

}  // namespace vant
