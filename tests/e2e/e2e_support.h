// The end-to-end tests' access to the built module through the reference
// host: loading it, setting its controls, rendering a frame.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "refhost/refhost.h"
#include "refhost/services.h"
#include "tests/refhost/support.h"

namespace e2e {

// The effect's controls by index, as its Params Setup declares them.
enum ControlIndex {
    kFinerControls = 1,
    kKnot1 = 2,
    kAmount1 = 3,
    kKnot2 = 4,
    kAmount2 = 5,
    kTileEdges = 6,
    kAntialiasing = 7,
    kFalloff = 8,
};

inline std::filesystem::path modulePath() {
    if (const char* path = std::getenv("VANT_MODULE")) return path;
    return testsupport::besideProgram(VANT_MODULE_FILE);
}

inline const refhost::Module& module() {
    static const std::unique_ptr<refhost::Module> loaded = refhost::Module::load(modulePath());
    return *loaded;
}

struct Controls {
    double amount1 = 0, amount2 = 0, falloff = 1;
    std::optional<std::pair<double, double>> knot1, knot2;  // full-resolution layer pixels
    bool tileEdges = true, finer = false;
    int antialiasing = 2;
};

inline refhost::ParamStore storeFor(const refhost::Image& layer, const Controls& c) {
    refhost::ParamStore store(module().info(), layer.width(), layer.height());
    store.set(kAmount1, c.amount1);
    store.set(kAmount2, c.amount2);
    store.set(kFalloff, c.falloff);
    store.set(kTileEdges, c.tileEdges ? 1 : 0);
    store.set(kFinerControls, c.finer ? 1 : 0);
    store.set(kAntialiasing, c.antialiasing);
    if (c.knot1) store.setPoint(kKnot1, c.knot1->first, c.knot1->second);
    if (c.knot2) store.setPoint(kKnot2, c.knot2->first, c.knot2->second);
    return store;
}

// Renders and insists on success.
inline refhost::RenderResult renderOk(refhost::Host& host, const refhost::Image& layer, const refhost::ParamStore& store,
                                      const refhost::RenderSettings& settings, int frame = 0) {
    refhost::RenderResult r = host.render(layer, store, frame, settings);
    if (r.code != kErrNone) throw refhost::HostFailure("frame " + std::to_string(frame) + " failed with code " +
                                                       std::to_string(r.code));
    return r;
}

// The pixels of `full` under `rect` (both in the same coordinates, `full`
// starting at 0, 0).
inline refhost::Image crop(const refhost::Image& full, const Rect& rect) {
    refhost::Image out(full.depth(), rect.right - rect.left, rect.bottom - rect.top);
    const size_t bpp = refhost::bytesPerPixel(full.depth());
    for (int y = 0; y < out.height(); ++y)
        std::memcpy(out.rowData(y), static_cast<const uint8_t*>(full.rowData(y + rect.top)) + rect.left * bpp,
                    static_cast<size_t>(out.width()) * bpp);
    return out;
}

// Channel differences between two images of one size and depth, in steps
// of the depth (float: in units of 1/255 of full scale).
struct Difference {
    double mean = 0, max = 0;
    double fractionOver(double) const;
    std::vector<double> perPixel;  // largest channel difference of each pixel
};

inline double channelAt(const refhost::Image& img, int x, int y, int c) {
    switch (img.depth()) {
        case refhost::Depth::U8: return (&img.row<Pixel8>(y)[x].alpha)[c];
        case refhost::Depth::U16: return (&img.row<Pixel16>(y)[x].alpha)[c] / 32768.0 * 255.0;
        case refhost::Depth::F32: return (&img.row<PixelFloat>(y)[x].alpha)[c] * 255.0;
    }
    return 0;
}

// Colour weighted by alpha, so that the colour of nearly transparent pixels
// (where straight colour means little) does not count.
// `inset` leaves out a border of that many pixels.
inline Difference premultipliedDifference(const refhost::Image& a, const refhost::Image& b, int inset = 0) {
    Difference d;
    double sum = 0;
    for (int y = inset; y < a.height() - inset; ++y)
        for (int x = inset; x < a.width() - inset; ++x) {
            double worst = std::abs(channelAt(a, x, y, 0) - channelAt(b, x, y, 0));
            for (int c = 1; c < 4; ++c) {
                const double pa = channelAt(a, x, y, c) * channelAt(a, x, y, 0) / 255.0;
                const double pb = channelAt(b, x, y, c) * channelAt(b, x, y, 0) / 255.0;
                worst = std::max(worst, std::abs(pa - pb));
            }
            d.perPixel.push_back(worst);
            sum += worst;
            d.max = std::max(d.max, worst);
        }
    d.mean = d.perPixel.empty() ? 0 : sum / static_cast<double>(d.perPixel.size());
    return d;
}

inline double Difference::fractionOver(double limit) const {
    if (perPixel.empty()) return 0;
    size_t n = 0;
    for (double v : perPixel) n += v > limit;
    return static_cast<double>(n) / static_cast<double>(perPixel.size());
}

}  // namespace e2e
