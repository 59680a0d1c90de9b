// The input's attributes reach the output as far as its format holds them,
// with the renderer's name and command line; the user's --attrib and
// --erase-attrib; refusals before anything is written.
#include <gtest/gtest.h>

#include <OpenEXR/ImfTimeCode.h>
#include <fmt/format.h>

#include "renderer/base/text.h"
#include "cli/start/run_main.h"
#include "renderer/images/metadata.h"
#include "tests/support/pipeline.h"
#include "tests/support/renderer.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;

namespace {

// Four x, y pairs in the order of the EXR attribute: red, green, blue, then white. plateSpec
// writes them and the first test reads them back, so both sides share one set of floats.
const float kChromaticities[8] = {0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f};

// A timecode as the EXR header stores it.
OIIO::ParamValue timeCode(int h, int m, int s, int f) {
    // The EXR library packs the four numbers into one word, and the user data is a second word.
    // OIIO's timecode type is these two unsigned words, in this order. ParamValue copies them, so
    // returning a value built from the local array is sound.
    const Imf::TimeCode tc(h, m, s, f);
    const unsigned v[2] = {tc.timeAndFlags(), tc.userData()};
    return {"smpte:TimeCode", OIIO::TypeTimeCode, 1, v};
}

// A plate as a camera department delivers it.
OIIO::ImageSpec plateSpec(int frame = 1) {
    // A small half-float RGB image. The frame argument goes into the timecode's frame field and
    // nowhere else, so the plates of a sequence differ in their headers by that one value.
    OIIO::ImageSpec spec(24, 16, 3, OIIO::TypeHalf);
    // The rate is kept as a numerator and denominator because 24000/1001 (about 23.976) has no
    // exact float. The tests can then compare two whole numbers instead of allowing a tolerance.
    const int fps[2] = {24000, 1001};
    spec.attribute("FramesPerSecond", OIIO::TypeRational, fps);
    spec.attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), kChromaticities);
    spec.extra_attribs.add_or_replace(timeCode(1, 0, 0, frame));
    spec.attribute("cameraModel", "Model 7");
    spec.attribute("lensModel", "35mm prime");
    spec.attribute("ImageDescription", "plate A012");
    // This line and the next seed the two attributes a render changes itself: the history gains a
    // line after "grade v3", and Software is replaced by the renderer's own text.
    spec.attribute("Exif:ImageHistory", "grade v3");
    spec.attribute("Software", "camera firmware 2");
    return spec;
}

// Gives "(none)" both when the attribute is missing and when it is not a string, so a comparison
// with the expected text fails in either case and an empty string is still told apart from a
// missing one.
std::string stringOf(const OIIO::ImageSpec& spec, const char* name) {
    const OIIO::ParamValue* p = spec.find_attribute(name);
    return p && p->type() == OIIO::TypeString ? p->get_ustring().string() : std::string("(none)");
}

// Returns the first of the timecode's two words, the time and its flags; the user data is not
// compared. A missing timecode gives 0, which is also what 00:00:00:00 without flags packs to, so
// the tests use times above zero.
unsigned timeOf(const OIIO::ImageSpec& spec) {
    const OIIO::ParamValue* p = spec.find_attribute("smpte:TimeCode", OIIO::TypeTimeCode);
    return p ? static_cast<const unsigned*>(p->data())[0] : 0u;
}

}  // namespace

TEST(cliMetadata, AnExrPlateKeepsItsHeaderAndGainsTheRenderersNameAndCommand) {
    clitest::ScratchDir dir;
    clitest::writeFixture(dir / "plate.exr", plateSpec());
    RenderOptions o = clitest::renderOf(dir / "plate.exr", dir / "out.exr");
    o.settings.push_back({"amount1", std::nullopt, "20", "--amount1"});
    ASSERT_EQ(runRender(o, clitest::quietContext()), 0);

    const OIIO::ImageSpec out = clitest::headerOf(dir / "out.exr");
    // Asking for the type as well as the name gives null if the rate came back as a float or a
    // string. The casts to int below rely on that, and ASSERT_TRUE stops the test before a null
    // pointer is read.
    const OIIO::ParamValue* fps = out.find_attribute("FramesPerSecond", OIIO::TypeRational);
    ASSERT_TRUE(fps);
    EXPECT_EQ(static_cast<const int*>(fps->data())[0], 24000);
    EXPECT_EQ(static_cast<const int*>(fps->data())[1], 1001);
    const OIIO::ParamValue* chroma = out.find_attribute("chromaticities");
    ASSERT_TRUE(chroma);
    // The count is asserted first because the loop reads eight floats from the raw data; a shorter
    // array would be read past its end.
    ASSERT_EQ(chroma->type().basevalues(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(static_cast<const float*>(chroma->data())[i], kChromaticities[i]);
    // The expected word is built by the same EXR class that packed the input, so the test does not
    // depend on how the hours, minutes, seconds and frames are laid out in it.
    EXPECT_EQ(timeOf(out), Imf::TimeCode(1, 0, 0, 1).timeAndFlags());
    EXPECT_EQ(stringOf(out, "cameraModel"), "Model 7");
    EXPECT_EQ(stringOf(out, "lensModel"), "35mm prime");
    EXPECT_EQ(stringOf(out, "ImageDescription"), "plate A012");
    // The plate came in with "camera firmware 2"; here the whole string must be the renderer's
    // name, since an EXR has the history to hold the command line.
    EXPECT_EQ(stringOf(out, "Software"), softwareName());
    // The history goes on: the input's lines, then this render's command.
    EXPECT_EQ(stringOf(out, "Exif:ImageHistory"), "grade v3\n" + o.commandLine);
}

// What each output format keeps of the same plate.
TEST(cliMetadata, EachFormatKeepsWhatItCanHold) {
    clitest::ScratchDir dir;
    OIIO::ImageSpec spec = plateSpec();
    // Resolution is added to the plate because it is checked for all four outputs below. The unit
    // matters: 300 per inch and 300 per centimetre are different sizes on paper.
    spec.attribute("XResolution", 300.0f);
    spec.attribute("YResolution", 300.0f);
    spec.attribute("ResolutionUnit", "in");
    clitest::writeFixture(dir / "plate.exr", spec);
    // The three flags say whether the attribute is expected in the output. The software text is
    // what stands between the renderer's name and the command line; when it is empty, Software is
    // expected to be the name alone.
    struct Case {
        const char* out;
        bool fps, camera, history;
        const char* software;  // the command follows the name where there is no history
    };
    // EXR keeps the rate, camera and history; PNG loses the rate; JPEG keeps the history but not
    // the camera; TIFF keeps none of the three, so there the command line moves into Software, as
    // "name : command".
    const std::vector<Case> cases = {
        {"out.exr", true, true, true, ""},
        {"out.png", false, true, true, ""},
        {"out.tif", false, false, false, " : "},
        {"out.jpg", false, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        RenderOptions o = clitest::renderOf(dir / "plate.exr", dir / c.out);
        ASSERT_EQ(runRender(o, clitest::quietContext()), 0);
        const OIIO::ImageSpec out = clitest::headerOf(dir / c.out);
        EXPECT_EQ(out.find_attribute("FramesPerSecond") != nullptr, c.fps);
        // The value is compared, not just its presence, so a camera attribute that arrived changed
        // counts as lost. stringOf's "(none)" makes a missing one compare false without a separate
        // check.
        EXPECT_EQ(stringOf(out, "cameraModel") == "Model 7", c.camera);
        // Only the end of the history is checked here. The command line must not be empty for this
        // to mean anything, as every string ends with an empty one, and the TIFF case, which
        // expects false, would then fail.
        EXPECT_EQ(stringOf(out, "Exif:ImageHistory").ends_with(o.commandLine), c.history);
        EXPECT_EQ(stringOf(out, "ImageDescription"), "plate A012");
        // The tolerance covers formats that store the resolution in another unit. PNG holds whole
        // pixels per metre: 300 per inch is 11811.02, stored as 11811, which reads back as about
        // 299.9994.
        EXPECT_NEAR(out.get_float_attribute("XResolution"), 300.0f, 0.01f);
        const std::string software =
            std::string(c.software).empty() ? softwareName() : softwareName() + c.software + o.commandLine;
        EXPECT_EQ(stringOf(out, "Software"), software);
    }
}

TEST(cliMetadata, TiffKeepsItsProfileAndResolutionDividesWithTheImage) {
    clitest::ScratchDir dir;
    OIIO::ImageSpec spec(32, 20, 3, OIIO::TypeUInt16);
    // A stand-alone byte pattern, since the test needs the bytes back unchanged and not a usable
    // profile. It starts at 3 and steps by 7, wrapping from 255 at index 36 to 6 at index 37, so a
    // shifted or shortened copy differs.
    std::vector<unsigned char> profile(600);
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<unsigned char>(i * 7 + 3);
    spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(profile.size())),
                   profile.data());
    spec.attribute("XResolution", 300.0f);
    spec.attribute("YResolution", 300.0f);  // the TIFF writer stores one resolution for both
    spec.attribute("ResolutionUnit", "in");
    clitest::writeFixture(dir / "scan.tif", spec);
    // At half size the resolution must halve too, so that the picture keeps its printed size: 32
    // pixels at 300 per inch are as wide as 16 at 150. The second pass writes to the same out.tif
    // as the first.
    for (int downsample : {1, 2}) {
        RenderOptions o = clitest::renderOf(dir / "scan.tif", dir / "out.tif");
        o.downsample = downsample;
        ASSERT_EQ(runRender(o, clitest::quietContext()), 0);
        const OIIO::ImageSpec out = clitest::headerOf(dir / "out.tif");
        const OIIO::ParamValue* icc = out.find_attribute("ICCProfile");
        ASSERT_TRUE(icc);
        // The sizes must agree before the bytes are compared, because memcmp reads 600 bytes from
        // both sides.
        ASSERT_EQ(icc->type().size(), profile.size());
        EXPECT_EQ(std::memcmp(icc->data(), profile.data(), profile.size()), 0);
        EXPECT_FLOAT_EQ(out.get_float_attribute("XResolution"), 300.0f / static_cast<float>(downsample));
        EXPECT_FLOAT_EQ(out.get_float_attribute("YResolution"), 300.0f / static_cast<float>(downsample));
        // Neither the sample type nor the channel names may change with downsampling; both passes
        // expect 16-bit R, G, B as in the input.
        EXPECT_EQ(out.format, OIIO::TypeUInt16);
        EXPECT_EQ(out.channelnames, (std::vector<std::string>{"R", "G", "B"}));
    }
}

TEST(cliMetadata, AttribSetsAndEraseAttribLeavesOut) {
    clitest::ScratchDir dir;
    clitest::writeFixture(dir / "plate.exr", plateSpec());
    RenderOptions o = clitest::renderOf(dir / "plate.exr", dir / "out.exr");
    o.eraseAttribs = {"camera.*", "exif:imagehistory"};  // whole names, any case
    // The type follows the name or the text: "25" for a rate becomes 25/1, the timecode becomes
    // its packed words, 3 an int, 1.5 a float, and the rest strings. cameraModel is also matched
    // by "camera.*" above, which proves that erasing touches the input's attributes and not the
    // ones set here.
    o.attribs = {"FramesPerSecond=25", "smpte:TimeCode=10:20:30:04",   "shot=A012_0040", "take=3",
                 "gain=1.5",           "cameraModel=set after erasing"};
    ASSERT_EQ(runRender(o, clitest::quietContext()), 0);
    const OIIO::ImageSpec out = clitest::headerOf(dir / "out.exr");
    const OIIO::ParamValue* fps = out.find_attribute("FramesPerSecond", OIIO::TypeRational);
    ASSERT_TRUE(fps);
    EXPECT_EQ(static_cast<const int*>(fps->data())[0], 25);
    EXPECT_EQ(static_cast<const int*>(fps->data())[1], 1);
    EXPECT_EQ(timeOf(out), Imf::TimeCode(10, 20, 30, 4).timeAndFlags());
    EXPECT_EQ(stringOf(out, "shot"), "A012_0040");
    // The numeric getters give 0 for a missing attribute, so values other than 0 were chosen; 3
    // and 1.5 can't come from an attribute that was lost.
    EXPECT_EQ(out.get_int_attribute("take"), 3);
    EXPECT_FLOAT_EQ(out.get_float_attribute("gain"), 1.5f);
    EXPECT_EQ(stringOf(out, "cameraModel"), "set after erasing");
    EXPECT_EQ(stringOf(out, "lensModel"), "35mm prime");  // "camera.*" is the whole name, not a part
    // The history is gone entirely: erasing it drops the input's "grade v3" and also keeps this
    // render from adding its own command line.
    EXPECT_EQ(out.find_attribute("Exif:ImageHistory"), nullptr);
}

TEST(cliMetadata, EveryFrameOfASequenceCarriesItsOwnAttributes) {
    clitest::ScratchDir dir;
    // Frame f has the timecode 01:00:00:f, and the file names are padded to four digits to agree
    // with the four # signs of the patterns below.
    for (int f = 1; f <= 3; ++f) clitest::writeFixture(dir / fmt::format("plate.{:04d}.exr", f), plateSpec(f));
    RenderOptions o = clitest::renderOf(dir / "plate.####.exr", dir / "out.####.exr");
    ASSERT_EQ(runRender(o, clitest::quietContext()), 0);
    // If the first frame's header were reused for the whole sequence, frame 2 would read
    // 01:00:00:01 here instead of 01:00:00:02.
    for (int f = 1; f <= 3; ++f)
        EXPECT_EQ(timeOf(clitest::headerOf(dir / fmt::format("out.{:04d}.exr", f))),
                  Imf::TimeCode(1, 0, 0, f).timeAndFlags())
            << "frame " << f;
}

TEST(cliMetadata, WhatAFormatCannotHoldIsRefusedBeforeAnythingIsWritten) {
    clitest::ScratchDir dir;
    clitest::writeFixture(dir / "plate.exr", plateSpec());
    // A case gives either attributes to set or patterns to erase, along with the output name,
    // which picks the format whose rules apply, and a part of the message the refusal must hold.
    struct Case {
        const char* out;
        std::vector<std::string> attribs, erase;
        const char* says;
    };
    // The last four cases test erase patterns and the others attributes. The long names sit just
    // past or well past their limits: 100 characters against PNG's 79, and 256 bytes against EXR's
    // 255. The omega is U+03A9, above the U+00FF where Latin-1 ends.
    const std::vector<Case> cases = {
        {"out.tif", {"FramesPerSecond=24"}, {}, "a TIFF file does not hold this attribute; it holds ICCProfile"},
        {"out.png", {"XResolution=many"}, {}, "'many' is not a number"},
        {"out.exr", {"FramesPerSecond=fast"}, {}, "not a rate"},
        {"out.exr", {"smpte:TimeCode=25:00:00:00"}, {}, "not a timecode"},
        {"out.exr", {"chromaticities=1,2,3"}, {}, "8 numbers expected"},
        {"out.exr", {"compression=none"}, {}, "says how the file is stored"},
        {"out.exr", {"ICCProfile=abc"}, {}, "binary profile"},
        {"out.exr", {"noequals"}, {}, "is not NAME=VALUE"},
        {"out.exr", {"a b=1"}, {}, "'a b' is not an attribute name (a name holds no spaces"},
        // Names as long as each format's files hold them, and no longer.
        {"out.png",
         {std::string(100, 'a') + "=1"},
         {},
         "is 100 characters long; a PNG file holds attribute names of at most 79 characters"},
        {"out.exr",
         {std::string(256, 'b') + "=1"},
         {},
         "is 256 bytes long; an EXR file holds attribute names of at most 255 bytes"},
        {"out.png", {"\u03a9mega=x"}, {}, "a name a PNG file cannot hold: PNG names are 1 to 79 printable Latin-1"},
        // Numbers that mean nothing at 0 or below.
        {"out.exr", {"PixelAspectRatio=0"}, {}, "--attrib PixelAspectRatio: '0' is not a number above 0"},
        {"out.exr", {"PixelAspectRatio=-1"}, {}, "--attrib PixelAspectRatio: '-1' is not a number above 0"},
        {"out.png", {"XResolution=0"}, {}, "--attrib XResolution: '0' is not a number above 0"},
        {"out.exr", {"FramesPerSecond=0"}, {}, "--attrib FramesPerSecond: '0' is not a rate above 0"},
        {"out.exr", {"FramesPerSecond=-24"}, {}, "--attrib FramesPerSecond: '-24' is not a rate above 0"},
        {"out.exr", {"FramesPerSecond=-24000/1001"}, {}, "'-24000/1001' is not a rate above 0"},
        {"out.tif", {"Orientation=9"}, {}, "'9' is not an orientation, 1 (as stored) to 8"},
        {"out.exr", {}, {"camera(.*"}, "is not a regular expression"},
        {"out.exr", {}, {"(a)\\1"}, "'(a)\\1' uses a back-reference ('\\1')"},
        {"out.exr", {}, {"(?=camera).*"}, "uses a look-around assertion"},
        {"out.exr", {}, {"(?<!lens)Model"}, "uses a look-around assertion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        RenderOptions o = clitest::renderOf(dir / "plate.exr", dir / c.out);
        o.attribs = c.attribs;
        o.eraseAttribs = c.erase;
        // The refusal has to come as a UsageError, not as an exit code: the lambda drops
        // runRender's return value, and the text caught is what the next line searches.
        const std::string said = refusalOf<UsageError>([&] { runRender(o, clitest::quietContext()); });
        EXPECT_TRUE(mentions(said, c.says));
        // The cases share one directory and reuse the output names, so this also relies on no
        // earlier case having left a file: one wrong write would make later cases with that name
        // fail too.
        EXPECT_FALSE(std::filesystem::exists(dir / c.out));
    }
}

// Patterns that take a backtracking engine exponential time on a name they
// do not match still give the right answer, at once: the names are matched
// whole, in any case, as before.
TEST(cliMetadata, ErasePatternsMatchWholeNamesWithoutBacktracking) {
    // This test calls the metadata functions directly, without files or a render, so the names can
    // be chosen freely and the time goes to the matching alone.
    const ImageFormat& exr = *formatNamed("openexr");
    // Thirty letters with no colon are the costly input for "(\w+)*:". A backtracking engine would
    // try the ways to split them into runs, 2^29 or over 500 million, before giving up.
    const std::string word30(30, 'a');
    OIIO::ParamValueList input;
    for (const std::string& name : {word30, word30 + ":", std::string("Camera:Make"), std::string("cameraModel")})
        input.emplace_back(name, OIIO::string_view("x"));
    struct Case {
        std::string pattern;
        std::vector<std::string> erased;
    };
    // The erased lists follow from matching whole names. "(\w+)*:" takes the word with a colon at
    // its end but not "Camera:Make", where text follows the colon, and "(a|aa)+" takes the bare
    // word but not the one with the colon.
    const std::vector<Case> cases = {
        {"(\\w+)*:", {word30 + ":"}},
        {"(a*)*b", {}},
        {"(a|aa)+", {word30}},
        {"CAMERA.*", {"Camera:Make", "cameraModel"}},
        {"camera", {}},  // a part of a name is not the name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const MetadataRequest request = makeMetadataRequest({}, {c.pattern}, exr, "", 1);
        const OIIO::ParamValueList out = outputAttributes(input, exr, request);
        // Walking the input instead of the output checks both directions: a name that should be
        // erased must be absent, and the others must still be there.
        for (const OIIO::ParamValue& p : input) {
            const std::string name = p.name().string();
            const bool erased = std::find(c.erased.begin(), c.erased.end(), name) != c.erased.end();
            EXPECT_EQ(out.contains(name), !erased) << name;
        }
    }
}

// Names at each format's limit are written whole, a Latin-1 name to PNG in
// Latin-1 as PNG has it; an input's attribute whose name the output's
// files cannot hold is left out with a warning naming it and why.
TEST(cliMetadata, NamesAreKeptToTheFormatsLimitAndThoseBeyondItAreNamed) {
    clitest::ScratchDir dir;
    // 79 and 255 are the longest names PNG and EXR hold. The 90-character name lies between them,
    // so the EXR plate can carry it while a PNG made from that plate cannot.
    const std::string png79(79, 'p'), exr255(255, 'e'), long90(90, 'n');
    OIIO::ImageSpec spec = plateSpec();
    spec.attribute(long90, "from the camera");
    spec.attribute("\u03a9", "omega");
    clitest::writeFixture(dir / "plate.exr", spec);

    RenderOptions o = clitest::renderOf(dir / "plate.exr", dir / "out.png");
    // The two accented letters are U+00DC and U+00EF, both within Latin-1, so PNG can hold this
    // name, unlike the omega above.
    o.attribs = {png79 + "=long", "\u00dcn\u00ef=x"};
    RunContext context = clitest::quietContext();
    // The warnings go to a temporary file so the test can read them. The stream must be flushed
    // and rewound between writing and reading, and read before fclose, which deletes it.
    context.err = std::tmpfile();
    ASSERT_EQ(runRender(o, context), 0);
    std::fflush(context.err);
    std::rewind(context.err);
    std::string said(4096, '\0');
    // The string is cut to the number of bytes read, so no trailing zeros remain; output past 4096
    // bytes would not be seen.
    said.resize(std::fread(said.data(), 1, said.size(), context.err));
    std::fclose(context.err);
    const OIIO::ImageSpec out = clitest::headerOf(dir / "out.png");
    EXPECT_EQ(stringOf(out, png79.c_str()), "long");
    // The n after \xdc ends the hex escape because it is no hex digit. A letter from a to f in its
    // place would be taken into the escape and change the byte.
    EXPECT_EQ(stringOf(out, "\xdcn\xef"), "x");  // the keyword in Latin-1
    EXPECT_EQ(stringOf(out, "lensModel"), "35mm prime");
    EXPECT_EQ(out.find_attribute(long90), nullptr);
    // An input attribute that does not fit costs a warning and the render still succeeds, whereas
    // the same name given by --attrib is refused. The text searched for fixes the order of the two
    // names and the reason given with each.
    EXPECT_NE(said.find("warning: the input's attributes are left out of the output: '" + long90 +
                        "' (90 characters long; a PNG file holds attribute names of at most 79 characters); "
                        "'\u03a9' (a name a PNG file cannot hold"),
              std::string::npos)
        << said;

    // The same plate written to EXR shows that the limit belongs to the output format: the
    // 90-character name dropped from the PNG is kept here.
    RenderOptions exr = clitest::renderOf(dir / "plate.exr", dir / "out.exr");
    exr.attribs = {exr255 + "=5"};
    ASSERT_EQ(runRender(exr, clitest::quietContext()), 0);
    const OIIO::ImageSpec back = clitest::headerOf(dir / "out.exr");
    EXPECT_EQ(back.get_int_attribute(exr255), 5);
    EXPECT_EQ(stringOf(back, long90.c_str()), "from the camera");
}

TEST(cliMetadata, TheCommandLineIsQuotedAsAShellWouldNeed) {
    // The array has no closing null pointer, so the count passed below must equal its eight
    // entries.
    const char* argv[] = {"/opt/bin/vantorelle", "render",   "my plate.exr", "-o",
                          "out.####.exr",        "--attrib", "note=it's",    "#frame"};
    // The program's directory is dropped. A single quote is written by closing the quotes, adding
    // an escaped one and opening them again, so it's becomes it'\''s. A # is quoted where it
    // starts a word, since a shell would read a comment there, but not inside out.####.exr.
    EXPECT_EQ(commandLineText(8, argv),
              "vantorelle render 'my plate.exr' -o out.####.exr --attrib 'note=it'\\''s' '#frame'");
}

// The files a pipeline hands over, each with its attributes, channels and
// pixel type as "What each format keeps" and "Channels" say.
TEST(cliMetadata, PipelineFilesComeOutWithTheirAttributesChannelsAndType) {
    clitest::ScratchDir dir;
    struct Case {
        const char* in;
        OIIO::ImageSpec spec;
        const char* out;
        std::vector<std::string> channels;
        OIIO::TypeDesc type;
        std::vector<const char*> attributes;  // kept from the input
    };
    OIIO::ImageSpec exr = plateSpec();
    // The channel count and the names must change together. Clearing the per-channel formats gives
    // all five channels the spec's one type, half.
    exr.nchannels = 5;
    exr.channelnames = {"R", "G", "B", "Z", "diffuse.R"};
    exr.channelformats.clear();
    OIIO::ImageSpec tiff(24, 16, 3, OIIO::TypeUInt16);
    const unsigned char profile[4] = {1, 2, 3, 4};
    tiff.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, 4), profile);
    tiff.attribute("Artist", "scanner");
    OIIO::ImageSpec png(24, 16, 1, OIIO::TypeUInt8);
    png.attribute("ImageDescription", "grey card");
    png.attribute("Copyright", "studio");
    const std::vector<Case> cases = {
        {"plate.exr",
         exr,
         "out.exr",
         {"R", "G", "B", "Z", "diffuse.R"},
         OIIO::TypeHalf,
         {"FramesPerSecond", "chromaticities", "smpte:TimeCode", "cameraModel", "lensModel"}},
        {"scan.tif", tiff, "out.tif", {"R", "G", "B"}, OIIO::TypeUInt16, {"ICCProfile", "Artist"}},
        {"grey.png", png, "out.png", {"Y"}, OIIO::TypeUInt8, {"ImageDescription", "Copyright"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        clitest::writeFixture(dir / c.in, c.spec);
        ASSERT_EQ(runRender(clitest::renderOf(dir / c.in, dir / c.out), clitest::quietContext()), 0);
        // The output is compared with the input as read back from disk, not with the spec it was
        // made from, so anything the fixture's own writing changed is not held against the render.
        const OIIO::ImageSpec in = clitest::headerOf(dir / c.in), out = clitest::headerOf(dir / c.out);
        EXPECT_EQ(out.channelnames, c.channels);
        EXPECT_EQ(out.format, c.type);
        for (const char* name : c.attributes) {
            const OIIO::ParamValue* a = in.find_attribute(name);
            const OIIO::ParamValue* b = out.find_attribute(name);
            ASSERT_TRUE(a && b) << name;
            EXPECT_EQ(a->type(), b->type()) << name;
            EXPECT_EQ(std::memcmp(a->data(), b->data(), a->type().size()), 0) << name;
        }
        // Only the start is compared, because in a TIFF the command line follows the name.
        EXPECT_EQ(stringOf(out, "Software").substr(0, softwareName().size()), softwareName());
    }
}

namespace {

// What a render said on stderr, and its exit code.
std::pair<int, std::string> renderSaying(const RenderOptions& o) {
    RunContext context = clitest::quietContext();
    context.err = std::tmpfile();
    // The exit code is returned instead of asserted here, so that a caller can print the collected
    // text when the render fails.
    const int code = runRender(o, context);
    std::fflush(context.err);
    std::rewind(context.err);
    std::string said(16384, '\0');
    said.resize(std::fread(said.data(), 1, said.size(), context.err));
    std::fclose(context.err);
    return {code, said};
}

}  // namespace

// A JPEG's Exif block holds 64 KiB: texts past what it holds are trimmed
// before the render (the history's oldest lines first, then the longest
// text), the file is written, and the warning names what was trimmed.
TEST(cliMetadata, JpegTextsBeyondItsHeaderAreTrimmedToFitAndNamed) {
    clitest::ScratchDir dir;
    OIIO::ImageSpec spec = plateSpec();
    std::string oldHistory;
    // A line is 116 bytes: 15 for "grade pass 000 ", 100 letters and the line break. Two hundred
    // make 23200 bytes, and "last grade" brings the history to 23210, which fits a JPEG's block
    // until another long text joins it.
    for (int i = 0; i < 200; ++i) oldHistory += fmt::format("grade pass {:03} {}\n", i, std::string(100, 'g'));
    spec.attribute("Exif:ImageHistory", oldHistory + "last grade");
    clitest::writeFixture(dir / "plate.exr", spec);
    // 100000 bytes are more than the whole 64 KiB block, so dropping the history could not be
    // enough and the description itself has to be cut.
    const std::string longText(100000, 'd'), accented(20000, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> attribs;
        std::string commandLine;
        std::vector<std::string> said;                 // in the warning
        size_t descriptionAtLeast, descriptionAtMost;  // ImageDescription's bytes in the file
        bool lastCommandKept;                          // the history ends with this render's command
    };
    // Where the description's bounds are 10 and 10, "plate A012" must come through uncut. In the
    // second case the command line alone is 50018 bytes and with the history passes 64 KiB, so it
    // is not kept whole. The third case has nothing to trim and expects no warning.
    const std::vector<Case> cases = {
        {"a long description",
         {"ImageDescription=" + longText},
         "vantorelle render plate.exr -o out.jpg",
         {"ImageDescription cut from 100000 to", "Exif:ImageHistory without its"},
         20000,
         29999,
         true},
        {"a long command line",
         {},
         "vantorelle render " + std::string(50000, 'k'),
         {"Exif:ImageHistory"},
         10,
         10,
         false},
        {"texts that fit", {"ImageDescription=" + std::string(1000, 'd')}, "vantorelle render", {}, 1000, 1000, true},
        {"multi-byte characters",
         {"Artist=" +
          [] {
              // This letter takes two bytes in UTF-8, so 20000 of them make the 40000 in the
              // expected message, which counts bytes and not characters.
              std::string s;
              for (int i = 0; i < 20000; ++i) s += "\u00e9";
              return s;
          }()},
         "vantorelle render",
         {"Artist cut from 40000 to"},
         10,
         10,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderOptions o = clitest::renderOf(dir / "plate.exr", dir / "out.jpg");
        o.attribs = c.attribs;
        // The command line is set by hand to control its length; it is the text the render adds as
        // the history's last line.
        o.commandLine = c.commandLine;
        const auto [code, said] = renderSaying(o);
        ASSERT_EQ(code, 0) << said;
        for (const std::string& words : c.said) {
            EXPECT_TRUE(mentions(said, words)) << said;
        }
        // Other messages are allowed on stderr in the case that fits; just the words of the
        // trimming warning must be absent.
        if (c.said.empty()) {
            EXPECT_FALSE(mentions(said, "kept what fits")) << said;
        }
        const OIIO::ImageSpec out = clitest::headerOf(dir / "out.jpg");
        // A lost description fails as well: "(none)" is 6 bytes, below the smallest lower bound of
        // 10.
        const std::string description = stringOf(out, "ImageDescription");
        EXPECT_GE(description.size(), c.descriptionAtLeast);
        EXPECT_LE(description.size(), c.descriptionAtMost);
        const std::string history = stringOf(out, "Exif:ImageHistory");
        EXPECT_EQ(history.ends_with(c.commandLine), c.lastCommandKept) << history.size();
        // In the cases without an Artist this is "(none)", 6 bytes, and passes. In the last case a
        // cut after an odd number of bytes would leave the first half of a letter behind.
        const std::string artist = stringOf(out, "Artist");
        EXPECT_EQ(artist.size() % 2, 0u);  // é is two bytes: never cut in half
    }
}
