// Every PNG, JPEG, PNM and PFM file of Debian's libjxl-testdata (files no
// one here wrote: the PngSuite's, wide-gamut PNGs, JPEG variants, PNM and
// PAM of every depth), rendered at zero amounts to TIFF, which holds every
// depth the renderer reads: the pixels must be the image library's own read
// of the file, exactly (8 bits and float), or within the 16-bit step the
// renderer documents (a 16-bit world holds 0 to 32768). A file the renderer
// refuses must be refused with a message naming it, never a crash.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/start/run_main.h"
#include "renderer/base/errors.h"
#include "tests/support/pipeline.h"
#include "tests/support/renderer.h"

using namespace vantorelle;
namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = "/usr/share/libjxl-testdata";

// The corpus's files of the four formats, sorted; none when it is not installed.
std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    if (!fs::is_directory(kCorpus, ec)) return files;
    for (const auto& e : fs::recursive_directory_iterator(kCorpus, ec)) {
        if (!e.is_regular_file()) continue;
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char* kept : {".png", ".jpg", ".jpeg", ".pnm", ".ppm", ".pgm", ".pbm", ".pam", ".pfm"})
            if (ext == kept) files.push_back(fs::relative(e.path(), kCorpus).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Read {
    OIIO::ImageSpec spec;
    std::vector<float> values;
    std::string error;
};

// The file's pixels as the image library reads them, as floats (colour not
// multiplied by a straight alpha).
Read libraryRead(const fs::path& path) {
    Read r;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path.string(), &config);
    if (!in) {
        r.error = OIIO::geterror();
        return r;
    }
    r.spec = in->spec();
    r.values.resize(static_cast<size_t>(r.spec.width) * r.spec.height * r.spec.nchannels);
    if (!in->read_image(0, 0, 0, r.spec.nchannels, OIIO::TypeFloat, r.values.data())) r.error = in->geterror();
    return r;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(Corpus, RendersAtZeroAmountsToTheLibrarysOwnPixels) {
    const fs::path input = kCorpus / GetParam();
    clitest::ScratchDir dir;
    const fs::path output = dir / "out.tif";
    RenderOptions o = clitest::renderOf(input, output);
    std::string refusal;
    try {
        ASSERT_EQ(runRender(o, clitest::quietContext()), 0);
    } catch (const Failure& e) {
        refusal = e.what();
    }
    const Read theirs = libraryRead(input);
    if (!refusal.empty()) {
        // Refused: only what the library cannot read either (PAM, which it
        // has no reader for), naming the file, and nothing written.
        EXPECT_FALSE(theirs.error.empty()) << "refused what the library reads: " << refusal;
        EXPECT_NE(refusal.find(input.string()), std::string::npos) << refusal;
        EXPECT_FALSE(fs::exists(output));
        return;
    }
    ASSERT_TRUE(theirs.error.empty()) << "the renderer read what the library refuses: " << theirs.error;
    const Read ours = libraryRead(output);
    ASSERT_TRUE(ours.error.empty()) << ours.error;
    ASSERT_EQ(ours.spec.width, theirs.spec.width);
    ASSERT_EQ(ours.spec.height, theirs.spec.height);
    ASSERT_EQ(ours.spec.nchannels, theirs.spec.nchannels);
    const OIIO::TypeDesc type = theirs.spec.format;
    // 8-bit and float values exactly; deeper integers within the 16-bit world's step.
    const float tolerance = type.size() == 1 || type.is_floating_point() ? 0.0f : 1.0f / 32768.0f;
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < ours.values.size(); ++i) {
        const float a = ours.values[i], b = theirs.values[i];
        const bool same = (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= tolerance;
        if (!same && differing++ == 0) first = i;
    }
    EXPECT_EQ(differing, 0u) << "first at value " << first << ": " << ours.values[first] << " vs "
                             << theirs.values[first] << " (" << type << ")";
}

INSTANTIATE_TEST_SUITE_P(libjxlTestdata, Corpus, ::testing::ValuesIn(corpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             std::string name = p.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Corpus);
