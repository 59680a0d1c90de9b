// What an output's attributes cost to work out (renderer/images/metadata.h):
// the input's header filtered for the format, the history added, every
// --erase-attrib matched against every name. The patterns include those a
// backtracking engine takes exponential time on, (\w+)*: and (a*)*b, on
// names of 22 to 100 characters that they do not match: matching is linear
// in the name, so each row should cost about as much as the plain pattern's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "renderer/formats/still_formats.h"
#include "renderer/images/metadata.h"

namespace {

const char* const kPatterns[] = {"\\w*:", "(\\w+)*:", "(a*)*b", "camera.*"};

void BM_EraseAttrib(benchmark::State& state) {
    const vantorelle::ImageFormat& exr = *vantorelle::formatNamed("openexr");
    const std::string pattern = kPatterns[state.range(0)];
    const size_t length = static_cast<size_t>(state.range(1));
    // A camera header's worth of names, each `length` letters without a colon.
    OIIO::ParamValueList input;
    for (int i = 0; i < 40; ++i) input.emplace_back(std::string(length - 2, 'a') + std::to_string(10 + i), 1);
    const vantorelle::MetadataRequest request = vantorelle::makeMetadataRequest({}, {pattern}, exr, "render", 1);
    for (auto _ : state) benchmark::DoNotOptimize(vantorelle::outputAttributes(input, exr, request));
    state.SetLabel(pattern);
    state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_EraseAttrib)
    ->ArgsProduct({{0, 1, 2, 3}, {22, 30, 100}})
    ->ArgNames({"pattern", "length"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
