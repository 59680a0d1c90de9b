// The command line and the small value syntaxes, on tables of inputs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer/schedule/frames_in_flight.h"
#include "cli/command_line/parse.h"
#include "renderer/request/control_table.h"
#include "renderer/request/options.h"
#include "renderer/request/request_options.h"
#include "tests/support/command_line.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace vantorelle;

namespace {

// Takes the words after the program name, so the first element is the command. A refused command
// line leaves as a UsageError exception, which the tests below catch with refusalOf to read its
// message.
ParsedCommand parse(const std::vector<std::string>& args) { return clitest::parseWords(args); }

}  // namespace

// The accepted spellings of the small value syntaxes. The doubles are compared with EXPECT_EQ,
// which works because the coordinates chosen here (-10.5, -0.25, 100 and so on) have exact binary
// representations; a value such as 0.1 would make the comparison depend on rounding.
TEST(cliValues, PointsRegionsRatiosAndFrames) {
    struct PointCase {
        const char* text;
        double x, y;
    };
    // Besides plain integers the rows cover a negative fraction, an exponent with blanks around
    // both numbers, and an explicit plus sign.
    for (const auto& c : std::vector<PointCase>{{"480,270", 480, 270},
                                                {"-10.5,20", -10.5, 20},
                                                {" 1e2 , 3 ", 100, 3},
                                                {"+4,-0.25", 4, -0.25}}) {
        const Point2 p = parsePoint(c.text, "--knot1");
        EXPECT_EQ(p.x, c.x) << c.text;
        EXPECT_EQ(p.y, c.y) << c.text;
    }
    struct RegionCase {
        const char* text;
        Rect r;
    };
    // The four numbers are edges (left, top, right, bottom), not an origin and a size:
    // "10,20,11,21" is one pixel wide and one high. Right and bottom are exclusive, which is why
    // the malformed table below refuses "10,0,10,10" as a region.
    for (const auto& c :
         std::vector<RegionCase>{{"0,0,960,540", {0, 0, 960, 540}}, {"10,20,11,21", {10, 20, 11, 21}}}) {
        const Rect r = parseRegion(c.text, "--region");
        EXPECT_EQ(r.left, c.r.left) << c.text;
        EXPECT_EQ(r.top, c.r.top) << c.text;
        EXPECT_EQ(r.right, c.r.right) << c.text;
        EXPECT_EQ(r.bottom, c.r.bottom) << c.text;
    }
    struct FramesCase {
        const char* text;
        int first, last, step, count;
    };
    // The count is (last - first) / step + 1 in whole numbers: "1-48x2" gives 47 / 2 + 1 = 24, and
    // "0-9x10" gives 9 / 10 + 1 = 1. A lone "7" is a range of one frame with step 1.
    for (const auto& c : std::vector<FramesCase>{{"1-48", 1, 48, 1, 48},
                                                 {"1-48x2", 1, 48, 2, 24},
                                                 {"1-47x2", 1, 47, 2, 24},
                                                 {"7", 7, 7, 1, 1},
                                                 {"0-9x10", 0, 9, 10, 1},
                                                 {"100-103", 100, 103, 1, 4}}) {
        const FrameRange f = parseFrameRange(c.text, "--frames");
        EXPECT_EQ(f.first, c.first) << c.text;
        // The last frame stays as typed even where the step skips it: "1-48x2" keeps 48 although
        // the frames run 1, 3, ... 47.
        EXPECT_EQ(f.last, c.last) << c.text;
        EXPECT_EQ(f.step, c.step) << c.text;
        EXPECT_EQ(f.count(), c.count) << c.text;
        // This check and the next pin the count from both sides. For "1-48x2" the final frame is
        // 47, not past 48, and one more step would give 49, which is. A count one too high fails
        // here, one too low fails below.
        EXPECT_LE(f.frameAt(f.count() - 1), f.last) << c.text;
        EXPECT_GT(f.frameAt(f.count() - 1) + f.step, f.last) << c.text;
    }
    struct RatioCase {
        const char* text;
        int32_t num;
        uint32_t den;
    };
    // A bare "2" stands for 2/1, so the denominator may be left out.
    for (const auto& c : std::vector<RatioCase>{{"2/1", 2, 1}, {"10/11", 10, 11}, {"2", 2, 1}}) {
        const RationalScale r = parseRatio(c.text, "--pixel-aspect");
        EXPECT_EQ(r.num, c.num) << c.text;
        EXPECT_EQ(r.den, c.den) << c.text;
    }
}

// Malformed text must raise UsageError, and the message must carry both the option's name and the
// text as typed, so that a user with many options can find the one at fault.
TEST(cliValues, MalformedValuesAreUsageErrorsNamingTheOption) {
    struct Bad {
        const char* what;
        const char* text;
    };
    // Too few and too many numbers, letters, empty items, and then nan and inf. The standard
    // number parsers accept those last two spellings, so refusing them takes a check for finite
    // values on top of the parsing.
    const std::vector<Bad> points = {{"--knot1", "10"}, {"--knot1", "1,2,3"}, {"--knot1", "a,b"},
                                     {"--knot1", ","},  {"--knot1", "nan,1"}, {"--knot1", "inf,0"}};
    for (const auto& b : points) {
        const std::string said = refusalOf<UsageError>([&] { parsePoint(b.text, b.what); });
        EXPECT_TRUE(mentions(said, b.what));
        EXPECT_TRUE(mentions(said, b.text));
    }
    // In order: three numbers, five numbers, a fraction, right equal to left, bottom above top,
    // and a letter. The fourth and fifth rows are well-formed numbers and fail on the geometry
    // alone.
    for (const char* t : {"0,0,10", "0,0,10,10,1", "0,0,1.5,10", "10,0,10,10", "0,10,10,5", "x,0,1,1"})
        EXPECT_TRUE(
            mentions(refusalOf<UsageError>([&] { parseRegion(t, "--region"); }), std::string("--region: '") + t + "'"));
    // A step of 0 would never advance from the first frame. "1x2" is refused as well: a step
    // belongs to a range, not to a single frame.
    for (const char* t : {"", "1-", "1-4x0", "1-4x", "ax", "1-2-3", "1x2"})
        EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { parseFrameRange(t, "--frames"); }),
                             std::string("--frames: '") + t + "'"));
    // Zero is refused on both sides of the slash, as is a negative ratio. "1.5" fails because the
    // parts are whole numbers; it has to be written 3/2.
    for (const char* t : {"0/1", "1/0", "-2/1", "1.5", "a/b", "1/2/3"})
        EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { parseRatio(t, "--pixel-aspect"); }),
                             std::string("--pixel-aspect: '") + t + "' is not a ratio"));
    // The whole text must be a number: "12abc" is not cut down to 12, and the comma in "1,5" is
    // not taken as a decimal point.
    for (const char* t : {"", "12abc", "1,5", "--3"})
        EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { parseNumber(t, "--amount1"); }),
                             std::string("--amount1: '") + t + "' is not a number"));
    for (const char* t : {"maybe", "2", ""})
        EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { parseSwitch(t, "--finer"); }),
                             std::string("--finer: '") + t + "' is neither on nor off"));
    // "12" is a number but not one of the depths, so it gets the same message as a word does, with
    // the accepted values listed.
    for (const char* t : {"12", "half", ""})
        EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { parseDepth(t, "--depth"); }),
                             std::string("--depth: '") + t + "' is not a depth; use 8, 16 or float"));
}

// A frame number that is too large gets a message with the limits instead of the general syntax
// complaint of the test above.
TEST(cliValues, FrameNumbersBeyondTheLimitNameIt) {
    // The limit applies to the end of a range, to a single frame and to the step. The twenty-digit
    // number does not fit 64 bits, yet must still be reported as out of range and not as
    // malformed. In "0-+100000000" the plus after the dash is read as a sign, so that row too
    // fails on size.
    for (const char* t : {"1-1000000000", "100000000", "1-4x100000000", "99999999999999999999-1", "0-+100000000"}) {
        const std::string said = refusalOf<UsageError>([&] { parseFrameRange(t, "--frames"); });
        EXPECT_TRUE(mentions(said, " run from -99999999 to 99999999"));
    }
    // The limit itself is allowed: 99999999 passes, while 100000000 in the table above does not.
    EXPECT_EQ(parseFrameRange("0-99999999", "--frames").last, 99999999);
    // Keyframes have a lower bound of 0, unlike frame ranges, whose message admits negative
    // numbers.
    const std::string said = refusalOf<UsageError>([&] { parseKey("amount1@1000000000=4"); });
    EXPECT_TRUE(mentions(said, " run from 0 to 99999999"));
    EXPECT_EQ(*parseKey("amount1@99999999=4").frame, 99999999);
}

TEST(cliValues, Keyframes) {
    struct KeyCase {
        const char* text;
        const char* control;
        int frame;
        const char* value;
    };
    // The control is what stands before the @, the frame what stands between @ and =, and the
    // value the rest. The value stays text at this stage, so "480,270" comes through with its
    // comma. The control name is lowered: "Tile-Edges" becomes "tile-edges".
    for (const auto& c : std::vector<KeyCase>{{"amount1@12=40", "amount1", 12, "40"},
                                              {"knot1@1=480,270", "knot1", 1, "480,270"},
                                              {"Tile-Edges@0=off", "tile-edges", 0, "off"},
                                              {"amount2@3=-30.5", "amount2", 3, "-30.5"}}) {
        const ControlSetting s = parseKey(c.text);
        EXPECT_EQ(s.control, c.control) << c.text;
        // ASSERT, because the next check dereferences the optional, which is undefined when it is
        // empty.
        ASSERT_TRUE(s.frame.has_value()) << c.text;
        EXPECT_EQ(*s.frame, c.frame) << c.text;
        EXPECT_EQ(s.value, c.value) << c.text;
    }
    // In order: no @, no frame, no control, a frame that is not a number, no value, a negative
    // frame, no =. The negative frame gets this syntax message and not the range message that a
    // too large frame gets.
    for (const char* t :
         {"amount1=40", "amount1@=40", "@3=40", "amount1@x=40", "amount1@3=", "amount1@-1=4", "amount1@3"})
        EXPECT_TRUE(
            mentions(refusalOf<UsageError>([&] { parseKey(t); }), std::string("--key: '") + t + "' is not a keyframe"));
}

// One long command line sets many options at once, so an option that swallowed its neighbour's
// value would show up in the fields checked below.
TEST(cliCommandLine, RenderOptionsLandInTheRecord) {
    const ParsedCommand c = parse({"render",
                                   "in.####.exr",
                                   "-o",
                                   "out.####.png",
                                   "--amount1",
                                   "40",
                                   "--amount2",
                                   "-30",
                                   "--knot1",
                                   "100,200",
                                   "--falloff",
                                   "2.5",
                                   "--tile-edges",
                                   "off",
                                   "--antialiasing",
                                   "high",
                                   "--quality",
                                   "draft",
                                   "--depth",
                                   "16",
                                   "--downsample",
                                   "2",
                                   "--pixel-aspect",
                                   "2/1",
                                   "--region",
                                   "0,0,64,32",
                                   "--frames",
                                   "1-10x3",
                                   "--key",
                                   "amount1@1=0",
                                   "--key",
                                   "knot2@5=1,2",
                                   "--threads",
                                   "3",
                                   "--legacy-render",
                                   "--module",
                                   "m.so",
                                   "--progress",
                                   "lines",
                                   "--max-image-pixels",
                                   "1000",
                                   "--literal-names"});
    // The kind is asserted first because the render record is what the rest of the test reads.
    ASSERT_EQ(c.kind, ParsedCommand::Render);
    const RenderOptions& r = c.render;
    EXPECT_EQ(r.input, "in.####.exr");
    EXPECT_EQ(r.output, "out.####.png");
    EXPECT_FALSE(r.highQuality);
    // The optional fields (depth, region, frames) are asserted to be set before they are
    // dereferenced.
    ASSERT_TRUE(r.depth);
    EXPECT_EQ(*r.depth, refhost::Depth::U16);
    EXPECT_EQ(r.downsample, 2);
    EXPECT_EQ(r.pixelAspect.num, 2);
    EXPECT_EQ(r.pixelAspect.den, 1u);
    ASSERT_TRUE(r.region);
    EXPECT_EQ(r.region->right, 64);
    ASSERT_TRUE(r.frames);
    // "1-10x3" is frames 1, 4, 7 and 10, so 9 / 3 + 1 = 4.
    EXPECT_EQ(r.frames->count(), 4);
    EXPECT_EQ(r.threads, 3);
    EXPECT_TRUE(r.legacyRender);
    EXPECT_EQ(r.modulePath, "m.so");
    EXPECT_EQ(r.progress, ProgressMode::Lines);
    EXPECT_EQ(r.maxImagePixels, 1000);
    EXPECT_TRUE(r.literalNames);

    // Static values, then keyframes; negative numbers stay values.
    std::vector<std::tuple<std::string, std::optional<int>, std::string>> expected =
        {{"knot1", std::nullopt, "100,200"},
         {"amount1", std::nullopt, "40"},
         {"amount2", std::nullopt, "-30"},
         {"tile-edges", std::nullopt, "off"},
         {"antialiasing", std::nullopt, "high"},
         {"falloff", std::nullopt, "2.5"},
         {"amount1", 1, "0"},
         {"knot2", 5, "1,2"}};
    // Six static values and two keyframes make eight; the size is asserted because the loop
    // indexes both lists. The static values do not come in typed order: --amount1 was given before
    // --knot1, yet knot1 stands first. Code that relies on this order would notice a change here,
    // while the two keyframes are expected in the order they were typed.
    ASSERT_EQ(r.settings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(r.settings[i].control, std::get<0>(expected[i])) << i;
        EXPECT_EQ(r.settings[i].frame, std::get<1>(expected[i])) << i;
        EXPECT_EQ(r.settings[i].value, std::get<2>(expected[i])) << i;
    }
}

// The value of --finer is optional, so the parser has to decide whether the next word belongs to
// it.
TEST(cliCommandLine, FinerControlsAsAFlagOrWithAValue) {
    struct Case {
        std::vector<std::string> args;
        std::string value;
    };
    // In the first row the next word is "--quality", which must be left to be parsed as an option
    // of its own and not be taken as the value of --finer.
    const Case cases[] = {
        {{"render", "-o", "a.png", "--finer", "--quality", "draft"}, "on"},  // alone, before another option
        {{"render", "-o", "a.png", "--finer"}, "on"},                        // alone, last
        {{"render", "-o", "a.png", "--finer", "off"}, "off"},
        {{"render", "-o", "a.png", "--finer", "on"}, "on"},
    };
    for (const Case& c : cases) {
        const ParsedCommand p = parse(c.args);
        ASSERT_EQ(p.kind, ParsedCommand::Render);
        // Exactly one setting: --quality in the first row is not a control and must not land in
        // this list. The assertion also protects the index 0 below.
        ASSERT_EQ(p.render.settings.size(), 1u) << c.args.size();
        EXPECT_EQ(p.render.settings[0].control, "finer");
        EXPECT_EQ(p.render.settings[0].value, c.value);
    }
}

TEST(cliCommandLine, DefaultsAndOtherCommands) {
    // A render without INPUT is valid; the input is then the empty string, which is how the record
    // shows that none was given.
    const ParsedCommand card = parse({"render", "-o", "card.png"});
    ASSERT_EQ(card.kind, ParsedCommand::Render);
    EXPECT_TRUE(card.render.input.empty());
    EXPECT_TRUE(card.render.settings.empty());  // the module's own defaults apply
    EXPECT_TRUE(card.render.highQuality);
    // Depth stays unset rather than getting a default here, so later code can tell "not given"
    // from a chosen depth.
    EXPECT_FALSE(card.render.depth);
    EXPECT_EQ(card.render.progress, ProgressMode::Auto);
    EXPECT_EQ(card.render.maxImagePixels, kDefaultMaxImagePixels);

    const ParsedCommand info = parse({"info", "some.so"});
    EXPECT_EQ(info.kind, ParsedCommand::Info);
    EXPECT_EQ(info.info.modulePath, "some.so");

    const ParsedCommand version = parse({"--version"});
    EXPECT_EQ(version.kind, ParsedCommand::Version);
    // Pins the program name and the major version, so minor releases do not break the test.
    EXPECT_NE(version.text.find("vantorelle 1."), std::string::npos);

    // Help comes back as a parsed command with its text, not as an error, even though the -o that
    // a render needs is missing.
    const ParsedCommand help = parse({"render", "--help"});
    EXPECT_EQ(help.kind, ParsedCommand::Help);
    EXPECT_NE(help.text.find("--amount1"), std::string::npos);
    // -o is needed only when no map is the output, and says so.
    EXPECT_EQ(help.text.find("REQUIRED"), std::string::npos);
    EXPECT_NE(help.text.find("required unless --st-map or --uv-offset"), std::string::npos);
    // The effect's own default applies where --finer is not given: no "=on" beside it.
    const size_t finer = help.text.find("--finer");
    // Must stop the test if the option is not found: substr with npos as its start throws
    // std::out_of_range.
    ASSERT_NE(finer, std::string::npos);
    // Cuts the text from "--finer" to the end of its line, so the checks below cannot be met, or
    // broken, by another option's help.
    const std::string finerLine = help.text.substr(finer, help.text.find('\n', finer) - finer);
    EXPECT_EQ(finerLine.find('='), std::string::npos) << finerLine;
    EXPECT_NE(finerLine.find("alone: on"), std::string::npos) << finerLine;
    EXPECT_NE(finerLine.find("not given: the effect's default"), std::string::npos) << finerLine;

    // `help` is a command too, alone or naming another.
    const ParsedCommand helpCommand = parse({"help"});
    EXPECT_EQ(helpCommand.kind, ParsedCommand::Help);
    EXPECT_NE(helpCommand.text.find("info"), std::string::npos);
    const ParsedCommand helpRender = parse({"help", "render"});
    EXPECT_EQ(helpRender.kind, ParsedCommand::Help);
    // Both ways of asking must give the same text, character for character.
    EXPECT_EQ(helpRender.text, help.text);
}

// One fault to a row, matched as part of the message, so wording around the quoted piece may
// change without breaking the table.
TEST(cliCommandLine, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // "-1" after --threads is read as its value and then refused for its range, not mistaken for
    // an option. In "9-1," the trailing comma leaves an empty list item, and that is what the
    // message names, not the descending range before it.
    const std::vector<Case> bad = {
        {{}, "no command given; the commands are render, info, preview and help"},
        {{"render"}, "-o OUTPUT is required"},
        {{"render", "-o", "a.png", "--bogus"}, "unknown option '--bogus'"},
        {{"render", "-o", "a.png", "--quality", "best"}, "--quality: 'best' is not a quality; use draft or high"},
        {{"render", "-o", "a.png", "--depth", "12"}, "--depth: '12' is not a depth"},
        {{"render", "-o", "a.png", "--downsample", "0"}, "--downsample: 0 is outside the valid range 1 to 256"},
        {{"render", "-o", "a.png", "--threads", "-1"}, "--threads: -1 is outside the valid range 0 to 1024"},
        {{"render", "-o", "a.png", "--progress", "dots"}, "--progress: 'dots' is not a progress style"},
        {{"render", "-o", "a.png", "--key", "amount1"}, "--key: 'amount1' is not a keyframe"},
        {{"render", "-o", "a.png", "--region", "0,0,0,10"}, "--region: '0,0,0,10' is empty"},
        {{"render", "-o", "a.png", "--frames", "9-1,"}, "--frames: '9-1,' has an empty item"},
        {{"render", "a.png", "b.png", "-o", "c.png"}, "unexpected argument 'b.png'; render takes one INPUT"},
        {{"paint", "-o", "a.png"}, "unknown command 'paint'"},
    };
    for (const Case& c : bad) EXPECT_TRUE(mentions(refusalOf<UsageError>([&] { parse(c.args); }), c.says));
}

// The first fault of a command line is the one named: an unknown command
// or option before a missing -o.
TEST(cliCommandLine, UsageErrorsNameTheFaultFirst) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Several rows hold two faults: "render --bogus" also lacks -o, but the unknown option must be
    // the one reported. An unknown option is quoted with its "=3" attached, and an empty word
    // counts as an argument, so "" after an INPUT is one too many. The last row has nothing wrong
    // but the missing -o.
    const Case cases[] = {
        {{"bogus"}, "unknown command 'bogus'"},
        {{"bogus", "-o", "a.png"}, "unknown command 'bogus'"},
        {{"help", "bogus"}, "unknown command 'bogus'"},
        {{}, "no command given"},
        {{"render", "--bogus"}, "unknown option '--bogus'"},
        {{"render", "--bogus=3", "x.png"}, "unknown option '--bogus=3'"},
        {{"render", "a.png", "b.png", "-o", "c.png"}, "unexpected argument 'b.png'"},
        {{"render", "a.png", "", "-o", "c.png"}, "unexpected argument ''"},
        {{"render", "a.png"}, "-o OUTPUT is required"},
    };
    for (const Case& c : cases) {
        const std::string said = refusalOf<UsageError>([&] { parse(c.args); });
        EXPECT_TRUE(mentions(said, c.says));
    }
}

// At least one frame must be in flight; a bad count is refused naming the
// option, the value and the range.
TEST(cliCommandLine, FramesInFlightIsACountOfOneOrMore) {
    EXPECT_EQ(parse({"render", "-o", "a.png"}).render.framesInFlight, kDefaultFramesInFlight);
    // 1 and 64 are the two ends of the accepted range; the bad values 0 and 65 below lie just
    // outside them.
    for (const auto& [text, count] : std::vector<std::pair<std::string, int>>{{"1", 1}, {"5", 5}, {"64", 64}})
        EXPECT_EQ(parse({"render", "-o", "a.png", "--frames-in-flight", text}).render.framesInFlight, count) << text;
    // Whole numbers out of range and text that is not a whole number get different messages. "1.5"
    // belongs to the second kind: it is not rounded or cut to 1.
    const std::pair<std::string, std::string> bad[] = {
        {"0", "0 is outside the valid range 1 to 64"},   {"-2", "-2 is outside the valid range 1 to 64"},
        {"65", "65 is outside the valid range 1 to 64"}, {"two", "'two' is not a whole number"},
        {"1.5", "'1.5' is not a whole number"},
    };
    for (const auto& [text, says] : bad) {
        const std::string said = refusalOf<UsageError>([&] {
            parse({"render", "-o", "a.png", "--frames-in-flight", text});
        });
        // The full message is compared here, not just a part of it, so any change to its wording
        // has to be made in this test too.
        EXPECT_EQ(said, "--frames-in-flight: " + says);
    }
}

TEST(cliCommandLine, FramesInFlightAutoIsTakenAsAWord) {
    // The word is stored in the same integer field as a count, as the constant
    // kFramesInFlightAuto, so code reading the field must test for that constant before using it
    // as a number.
    EXPECT_EQ(parse({"render", "-o", "a.png", "--frames-in-flight", "auto"}).render.framesInFlight,
              kFramesInFlightAuto);
    // The word is case-sensitive, unlike the control name in a keyframe: "Auto" is treated as a
    // failed number.
    const std::string said = refusalOf<UsageError>([&] {
        parse({"render", "-o", "a.png", "--frames-in-flight", "Auto"});
    });
    EXPECT_EQ(said, "--frames-in-flight: 'Auto' is not a whole number");
}

TEST(cliCommandLine, AnOptionGivenTwiceIsNamed) {
    // A repeated option is refused instead of letting the last one win. This holds for a plain
    // option and for a control alike; --key is different and may be repeated, as the long command
    // line above does.
    const std::vector<std::string> cases[] = {{"render", "-o", "a.png", "-o", "b.png"},
                                              {"render", "-o", "a.png", "--amount1", "3", "--amount1", "4"}};
    for (const std::vector<std::string>& args : cases) {
        const std::string said = refusalOf<UsageError>([&] { parse(args); });
        EXPECT_TRUE(mentions(said, "given more than once"));
    }
}

// `render --help` lists every option once, under its group's heading, the
// groups in their order; a name or a syntax is never printed twice on a line.
TEST(cliCommandLine, HelpListsEveryOptionOnceInItsGroup) {
    const std::string text = parse({"render", "--help"}).text;
    size_t previous = 0;
    std::vector<size_t> headings;
    for (const OptionGroup group : kOptionGroups) {
        // The newline before and the colon and newline after make this match a heading on a line
        // of its own, not the group's name inside some help sentence.
        const size_t at = text.find(std::string("\n") + optionGroupName(group) + ":\n");
        ASSERT_NE(at, std::string::npos) << optionGroupName(group);
        EXPECT_GT(at, previous) << optionGroupName(group) << " out of order";
        previous = at;
        headings.push_back(at);
    }
    // Finds the group whose heading is the last one before the position. With headings at 100, 400
    // and 900, position 500 moves g to 1 and stops, since 900 is not below 500. This relies on
    // headings being ascending and parallel to kOptionGroups, which the loop above establishes. A
    // position before the first heading also gives group 0, hence the separate check in
    // listedOnce.
    auto groupAt = [&](size_t at) {
        size_t g = 0;
        while (g + 1 < headings.size() && headings[g + 1] < at) ++g;
        return kOptionGroups[g];
    };
    auto listedOnce = [&](const std::string& option, OptionGroup group) {
        // An entry starts a line with an indent of two spaces, so mentions of the option elsewhere
        // in the help do not count as listings.
        const std::string entry = "\n  " + option;
        const size_t at = text.find(entry);
        // Inside a lambda a failed ASSERT returns from the lambda alone, so the remaining options
        // are still checked.
        ASSERT_NE(at, std::string::npos) << option;
        EXPECT_EQ(text.find(entry, at + 1), std::string::npos) << option << " listed twice";
        EXPECT_GT(at, headings.front()) << option << " outside the groups";
        EXPECT_EQ(groupAt(at), group) << option;
    };
    for (const RequestOption& o : requestOptions()) {
        // frontEnds is a set of bits; options without the command-line bit do not belong in this
        // help.
        if (!(o.frontEnds & kCommandLine)) continue;
        // A one-letter alias stands first, as its short option: "-n,--no-clobber".
        const bool shortAlias = o.alias && std::string_view(o.alias).size() == 1;
        // Builds the start of the entry: alias "n" with name "no-clobber" gives "-n,--no-clobber",
        // while an option with no alias, or with a longer one, gives just "--" and the name.
        const std::string entry = fmt::format("{}{}{}--{}", shortAlias ? "-" : "", shortAlias ? o.alias : "",
                                              shortAlias ? "," : "", o.name);
        // The trailing space for an option with a value keeps a name from matching a longer one
        // that begins with it: "--frames " does not find "--frames-in-flight". Flags and options
        // with an alias are looked up without it.
        listedOnce(entry + (o.flag || o.alias ? "" : " "), o.group);
        // A list of choices or fields once: not as the value's name and again
        // in the help.
        if (o.syntax && std::string_view(o.syntax).find_first_of("|,") != std::string_view::npos) {
            const size_t at = text.find("\n  --" + std::string(o.name) + " ");
            // at is the newline before the entry, so at + 1 is the start of the line and the
            // length runs up to the next newline.
            const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
            // If the syntax is not on the line at all, first is npos and first + 1 wraps to 0; the
            // second search then finds nothing either and the check passes. So it asks for at most
            // one occurrence, not exactly one.
            const size_t first = line.find(o.syntax);
            EXPECT_EQ(line.find(o.syntax, first + 1), std::string::npos) << line;
        }
    }
    // The controls come from their own table, kControls; --key and --output are named by hand
    // after it.
    for (const ControlSpec& c : kControls) listedOnce("--" + std::string(c.option) + " ", OptionGroup::Controls);
    listedOnce("--key ", OptionGroup::Controls);
    listedOnce("-o,--output ", OptionGroup::InputOutput);
    EXPECT_EQ(text.find("INPUT INPUT"), std::string::npos);
}
