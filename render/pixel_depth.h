// What differs between the three pixel depths: the host suites and the
// function types. Everything else is one body for all three.
#pragma once

#include "host/host.h"

namespace vant {

template <typename Pixel>
struct PixelDepth;

template <>
struct PixelDepth<Pixel8> {
    using SamplingSuite = Sampling8Suite1;
    using IterateSuite = Iterate8Suite1;
    using SampleFunc = SampleFunc8;
    using PixelFunc = PixelFunc8;
    static constexpr const char* samplingSuiteName = kSampling8SuiteName;
    static constexpr const char* iterateSuiteName = kIterate8SuiteName;
};

template <>
struct PixelDepth<Pixel16> {
    using SamplingSuite = Sampling16Suite1;
    using IterateSuite = Iterate16Suite1;
    using SampleFunc = SampleFunc16;
    using PixelFunc = PixelFunc16;
    static constexpr const char* samplingSuiteName = kSampling16SuiteName;
    static constexpr const char* iterateSuiteName = kIterate16SuiteName;
};

template <>
struct PixelDepth<PixelFloat> {
    using SamplingSuite = SamplingFloatSuite1;
    using IterateSuite = IterateFloatSuite1;
    using SampleFunc = SampleFuncFloat;
    using PixelFunc = PixelFuncFloat;
    static constexpr const char* samplingSuiteName = kSamplingFloatSuiteName;
    static constexpr const char* iterateSuiteName = kIterateFloatSuiteName;
};

}  // namespace vant
