// Peak resident memory of one 3840 × 2160 float high-quality frame (strong
// distortion, all cores), against the budget of five input frames + 64 MiB.
// A program of its own, so that nothing else has touched the process's peak.
#include <sys/resource.h>

#include <cstdio>

#include "bench/frame_setup.h"

int main() {
    using refhost::Depth;
    constexpr int kWidth = 3840, kHeight = 2160;
    auto peakMiB = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_maxrss) / 1024.0;
    };
    refhost::Module& module = vantbench::module();
    const double beforeMiB = peakMiB();
    const refhost::Image layer = vantbench::layer(Depth::F32, kWidth, kHeight);
    const refhost::ParamStore params = vantbench::distortion(layer, 400, true);
    refhost::Host host(module, 0);
    refhost::RenderSettings settings;
    settings.depth = Depth::F32;
    settings.quality = kQualityHigh;
    const refhost::RenderResult r = host.render(layer, params, 0, settings);
    if (r.code != kErrNone) {
        std::fprintf(stderr, "the module failed the frame (code %d)\n", static_cast<int>(r.code));
        return 1;
    }
    const double frameMiB = double(kWidth) * kHeight * sizeof(PixelFloat) / (1024.0 * 1024.0);
    const double peak = peakMiB();
    const double budget = 5.0 * frameMiB + 64.0;
    std::printf("peak resident memory, 4K float high-quality frame: %.1f MiB (%.1f MiB before the frame; "
                "input frame %.1f MiB; budget 5 x input + 64 MiB = %.1f MiB): %.2f x input, %s\n",
                peak, beforeMiB, frameMiB, budget, peak / frameMiB, peak <= budget ? "within budget" : "OVER BUDGET");
    return 0;
}
