/*
 * Renders one frame at several moments within its shutter interval and averages the results into a
 * single image. shutterTimes works out the moments as exact fractions where they fit,
 * renderMotionBlurred has the host render each of them in turn, and FrameMean gathers the outputs.
 * The first sample added to the mean fixes its size and depth, and result needs at least one
 * sample. Colours are summed weighted by alpha, so transparent samples do not darken the visible
 * ones.
 */
#include "refhost/motion_blur.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <thread>
#include <algorithm>

#include "refhost/pixels.h"

namespace refhost {

// Samples sit at the middles of n equal parts of the interval. With 4 samples and an angle of
// 18000, half a frame, the scale is 576000. From Start the first sample is at 36000 / 576000 =
// 1/16 frame and the last at 7/16; Centred shifts them by -1/4, to -3/16 up to 3/16.
std::vector<FrameTime> shutterTimes(int frame, const Shutter& shutter) {
    const int64_t n = shutter.samples, angle = shutter.angleHundredths;
    if (n < 1) throw HostFailure("motion blur needs at least one sample");
    // In units of 1 / (4 n 36000) frame: the interval is 4 n angle long,
    // sample k sits (2k + 1) 2 angle into it.
    const int64_t scale = 4 * n * 36000;
    const int64_t shift = shutter.offset == ShutterOffset::Start     ? 0
                          : shutter.offset == ShutterOffset::Centred ? -2 * n * angle
                                                                     : -4 * n * angle;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    std::vector<FrameTime> times;
    for (int64_t k = 0; k < n; ++k) {
        const int64_t value = int64_t{frame} * scale + shift + (2 * k + 1) * 2 * angle;
        // Reducing the fraction lets more values fit in 32 bits. The scale is positive, so the
        // divisor is too and the sign stays in the value; a value of 0 becomes 0 / 1.
        const int64_t g = std::gcd(value, scale);
        const int64_t v = value / g, s = scale / g;
        if (v >= -kMax && v <= kMax) {
            times.push_back({static_cast<int32_t>(v), static_cast<uint32_t>(s)});
        } else {
            // Too far from 0 for this scale: the finest scale that holds it.
            const double t = static_cast<double>(value) / static_cast<double>(scale);
            // The added 1 leaves room for rounding. At frame time 100000 the scale becomes 21474,
            // and the value 2147400000 still fits in 32 bits.
            const int64_t fine = std::max<int64_t>(1, static_cast<int64_t>(kMax / (std::fabs(t) + 1)));
            times.push_back(
                {static_cast<int32_t>(std::llround(t * static_cast<double>(fine))), static_cast<uint32_t>(fine)});
        }
    }
    return times;
}

// Calls f once for each row, from several threads at the same time, so f may write to its own row
// alone. The number of bands allows about 16 rows each: 40 rows make at most two bands, 0 to 19
// and 20 to 39, and fewer than 32 rows stay on the calling thread.
template <class RowFunc> void FrameMean::eachRow(RowFunc f) const {
    // Memory-bound passes over the sums: several threads keep more of the
    // memory's bandwidth busy. Rows are split in even bands.
    const int bands = std::min(threads_, std::max(1, height_ / 16));
    auto band = [&](int b) {
        for (int y = height_ * b / bands; y < height_ * (b + 1) / bands; ++y) f(y);
    };
    std::vector<std::thread> workers;
    for (int b = 1; b < bands; ++b) workers.emplace_back(band, b);
    band(0);
    // The threads use band, f and bands by reference, so they must finish before this function
    // returns.
    for (auto& t : workers) t.join();
}

void FrameMean::add(const Image& sample) {
    const bool first = count_ == 0;
    if (first) {
        depth_ = sample.depth();
        width_ = sample.width();
        height_ = sample.height();
        // Four sums per pixel: alpha, red, green, blue. The array is left uninitialised because
        // the first sample assigns every element instead of adding to it.
        sums_.reset(new double[static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4]);
    } else if (sample.depth() != depth_ || sample.width() != width_ || sample.height() != height_) {
        throw HostFailure("motion blur: the samples of a frame differ in size or depth");
    }
    ++count_;
    visitDepth(depth_, [&](auto pixel) {
        using P = decltype(pixel);
        eachRow([&](int y) {
            const P* row = sample.row<P>(y);
            double* sum = sums_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_) * 4;
            for (int x = 0; x < width_; ++x, sum += 4) {
                const double a = row[x].alpha;
                const double c[3] = {static_cast<double>(row[x].red), static_cast<double>(row[x].green),
                                     static_cast<double>(row[x].blue)};
                if (first) {
                    sum[0] = a;
                    for (int i = 0; i < 3; ++i) sum[1 + i] = a == 0.0 ? c[i] : c[i] * a;
                    continue;
                }
                // While every sample so far is transparent the colour sums
                // are straight (for a pixel transparent throughout); the
                // first sample with alpha starts them again premultiplied.
                if (sum[0] == 0.0 && a == 0.0) {
                    for (int i = 0; i < 3; ++i) sum[1 + i] += c[i];
                } else if (sum[0] == 0.0) {
                    for (int i = 0; i < 3; ++i) sum[1 + i] = c[i] * a;
                } else {
                    for (int i = 0; i < 3; ++i) sum[1 + i] += c[i] * a;
                }
                // Alpha is added last, because the tests above need the alpha sum of the earlier
                // samples.
                sum[0] += a;
            }
        });
    });
}

Image FrameMean::result() const {
    if (count_ == 0) throw HostFailure("motion blur: no samples to average");
    Image out(depth_, width_, height_);
    const double n = count_;
    visitDepth(depth_, [&](auto pixel) {
        using P = decltype(pixel);
        using T = PixelTraits<P>;
        eachRow([&](int y) {
            P* row = out.row<P>(y);
            const double* sum = sums_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_) * 4;
            for (int x = 0; x < width_; ++x, sum += 4) {
                // Dividing by the alpha sum undoes the weighting. For two 8-bit samples, one with
                // alpha 255 and red 200 and one fully transparent, the red sum is 51000 and 51000
                // / 255 gives 200 again, while alpha is halved. A pixel transparent throughout has
                // unweighted sums and is divided by the sample count.
                const double weight = sum[0] != 0.0 ? sum[0] : n;
                row[x].alpha = T::store(sum[0] / n);
                row[x].red = T::store(sum[1] / weight);
                row[x].green = T::store(sum[2] / weight);
                row[x].blue = T::store(sum[3] / weight);
            }
        });
    });
    return out;
}

RenderResult renderMotionBlurred(Host& host, const Image& layer, const ParamStore& params, int frame,
                                 const Shutter& shutter, const RenderSettings& settings,
                                 const std::function<void(const FrameProgress&)>& progress) {
    const std::vector<FrameTime> times = shutterTimes(frame, shutter);
    const int64_t n = static_cast<int64_t>(times.size());
    // The mean of one sample is that sample, bit for bit: no sums needed.
    if (n == 1) return host.render(layer, params, times[0], settings, progress);
    FrameMean mean(host.threads());
    RenderResult last;
    for (int64_t k = 0; k < n; ++k) {
        std::function<void(const FrameProgress&)> sampleProgress;
        if (progress)
            sampleProgress = [&, k](const FrameProgress& p) {
                // Joins the samples into one progress range. With 4 samples of 100 rows, row 30 of
                // the second is reported as 130 of 400.
                progress(FrameProgress{frame, k * p.rowsTotal + p.rowsDone, n * p.rowsTotal});
            };
        RenderResult r = host.render(layer, params, times[static_cast<size_t>(k)], settings, sampleProgress);
        // A failed sample ends the frame: its own result is returned and the sums so far are
        // dropped.
        if (r.code != kErrNone) return r;
        // Samples are added by position in the buffer, so a moved rectangle would mix different
        // places of the frame even if its size stayed the same.
        if (k > 0 && (r.outputRect.left != last.outputRect.left || r.outputRect.top != last.outputRect.top ||
                      r.outputRect.right != last.outputRect.right || r.outputRect.bottom != last.outputRect.bottom))
            throw HostFailure("motion blur: the module's result rectangle changed within frame " +
                              std::to_string(frame));
        mean.add(r.output);
        // The pixels are already in the sums, so they are freed before the next sample is
        // rendered.
        r.output = Image();
        last = std::move(r);
    }
    // The fields other than the output come from the last sample. The averaged image is a new one,
    // so its origin is set from the common result rectangle.
    last.output = mean.result();
    last.output.world().origin_x = last.outputRect.left;
    last.output.world().origin_y = last.outputRect.top;
    return last;
}

}  // namespace refhost
