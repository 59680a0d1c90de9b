// Files as a pipeline hands them over, written with the image library
// directly: any channels, any attributes. And the renderer run on them.
#pragma once

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/start/run_main.h"
#include "renderer/request/options.h"

namespace clitest {

inline vantorelle::RunContext quietContext() {
    vantorelle::RunContext c;
    c.programDir = std::filesystem::path(VANT_MODULE_PATH).parent_path();
    static std::FILE* quiet = std::fopen("/dev/null", "w");
    c.err = quiet;
    return c;
}

inline vantorelle::RenderOptions renderOf(const std::filesystem::path& in, const std::filesystem::path& out) {
    vantorelle::RenderOptions o;
    o.input = in.string();
    o.output = out.string();
    o.progress = vantorelle::ProgressMode::None;
    o.commandLine = "vantorelle render " + in.filename().string() + " -o " + out.filename().string();
    return o;
}

// Channel c of pixel (x, y) of a fixture: every channel differs, all in 0..1.
inline float fixtureValue(int x, int y, int c) { return static_cast<float>(((x * 7 + y * 13 + c * 29) % 61) / 60.0); }

// A file of the size, channels and attributes its ImageSpec gives, holding fixtureValue.
inline void writeFixture(const std::filesystem::path& path, const OIIO::ImageSpec& spec) {
    std::vector<float> v(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < spec.nchannels; ++c)
                v[(static_cast<size_t>(y) * spec.width + x) * spec.nchannels + c] = fixtureValue(x, y, c);
    auto out = OIIO::ImageOutput::create(path.string());
    ASSERT_TRUE(out) << OIIO::geterror();
    ASSERT_TRUE(out->open(path.string(), spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeFloat, v.data())) << out->geterror();
    ASSERT_TRUE(out->close()) << out->geterror();
}

// A file's header, as the library reads it.
inline OIIO::ImageSpec headerOf(const std::filesystem::path& path) {
    auto in = OIIO::ImageInput::open(path.string());
    EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
    return in ? in->spec() : OIIO::ImageSpec();
}

// Every stored value of a file, as floats, channel by channel per pixel
// (colour not multiplied by a straight alpha).
inline std::vector<float> valuesOf(const std::filesystem::path& path) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path.string(), &config);
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in) return {};
    const OIIO::ImageSpec& s = in->spec();
    std::vector<float> v(static_cast<size_t>(s.width) * s.height * s.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, s.nchannels, OIIO::TypeFloat, v.data())) << in->geterror();
    return v;
}

}  // namespace clitest
