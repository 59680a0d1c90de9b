// Motion blur as a host makes it: a frame is the mean of several renders at
// times spread over the shutter interval, each sent to the module as a
// fractional time (current_time / time_scale), so that keyframes are read
// between frames as the module itself checks them out.
#pragma once

#include <memory>
#include <vector>

#include "refhost/refhost.h"

namespace refhost {

enum class ShutterOffset { Start, Centred, End };  // where the interval lies against the frame

struct Shutter {
    int samples = 1;              // renders per frame
    int angleHundredths = 18000;  // the interval, in 1/100 degree: 36000 is one whole frame
    ShutterOffset offset = ShutterOffset::Centred;
};

// The interval [a, a + L], L = angle / 360 frames, starts at the frame
// (Start), is centred on it, or ends on it; sample k of N is at the centre
// of the k-th of N equal parts, a + (k + 1/2) L / N. Each time is exact
// (value / scale reduced) when that fits the host's 32-bit time, else the
// nearest time on the finest scale that does.
std::vector<FrameTime> shutterTimes(int frame, const Shutter& shutter);

// The mean of renders, as they arrive: premultiplied colour and alpha
// summed in double, so that a transparent sample does not darken; where
// every sample is transparent, the mean of the colours.
class FrameMean {
public:
    explicit FrameMean(int threads = 1) : threads_(threads < 1 ? 1 : threads) {}
    void add(const Image& sample);  // every sample of one size and depth
    // The mean at the samples' depth, rounded to nearest at 8 and 16 bits.
    Image result() const;

private:
    template <class RowFunc> void eachRow(RowFunc f) const;  // rows split over the threads
    int threads_;
    Depth depth_ = Depth::U8;
    int width_ = 0, height_ = 0, count_ = 0;
    std::unique_ptr<double[]> sums_;  // per pixel: alpha, then three colours (see add)
};

// One frame motion-blurred: shutter.samples renders at shutterTimes(),
// averaged by FrameMean. Progress runs once over all the samples. A sample
// that fails ends it with that sample's result.
RenderResult renderMotionBlurred(Host& host, const Image& layer, const ParamStore& params, int frame,
                                 const Shutter& shutter, const RenderSettings& settings,
                                 const std::function<void(const FrameProgress&)>& progress = {});

}  // namespace refhost
