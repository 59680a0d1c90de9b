// The preview's request handling, driven with plain request records: the
// safety checks, the routes, the checking of every value, the frames it
// serves against renders made directly through the host, the command line
// it offers, and Save.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>

#include "renderer/base/errors.h"
#include "renderer/images/metadata.h"
#include "renderer/images/reader.h"
#include "renderer/images/writer.h"
#include "cli/command_line/parse.h"
#include "renderer/request/options.h"
#include "preview/preview_input.h"
#include "renderer/request/request_options.h"
#include "preview/session.h"
#include "refhost/refhost.h"
#include "tests/refhost/support.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

namespace {
namespace fs = std::filesystem;
using namespace vantorelle::preview;
using Json = nlohmann::json;

constexpr int kPort = 8123;  // the session only compares against it; nothing listens
// The sides are divisible by four, so the default knots fall on whole pixels: (16, 12) and (48,
// 36). 64 is not divisible by 3, which makes the rounding of downsampled sizes visible.
constexpr int kWidth = 64, kHeight = 48;

// The module is loaded on first use and shared by the tests of this program; the static keeps it
// alive while sessions and hosts refer to it.
const refhost::Module& module() {
    static const auto loaded = refhost::Module::load(VANT_MODULE_PATH);
    return *loaded;
}

// A fresh folder per test, removed afterwards.
struct TempFolder {
    fs::path path;
    explicit TempFolder(const std::string& name) {
        std::random_device random;
        // The spaces in the name are useful: a path in this folder needs quoting in the offered
        // commands. The random number keeps runs at the same time apart.
        path = fs::temp_directory_path() / ("vantorelle preview " + name + " " + std::to_string(random()));
        fs::create_directories(path);
    }
    ~TempFolder() {
        // The overload with an error code does not throw, which matters in a destructor that may
        // run while a test is already failing.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The default host is one the session accepts. An empty host leaves the header out altogether,
// which is how a test sends a request without one.
HttpRequest request(std::string method, std::string path, NameValues query = {},
                    std::string host = "127.0.0.1:" + std::to_string(kPort)) {
    HttpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.query = std::move(query);
    if (!host.empty()) r.headers.push_back({"Host", host});
    return r;
}

struct DecodedImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Decodes with OpenImageIO, a decoder that shares nothing with ours.
DecodedImage decodePng(const std::string& bytes, const fs::path& folder) {
    // The scratch file lies in the test's own folder and is overwritten by the next decode. A test
    // that lists the folder afterwards has to allow for it.
    const fs::path file = folder / "served.png";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);  // straight colour, as stored
    auto in = OIIO::ImageInput::open(file.string(), &config);
    if (!in) throw std::runtime_error("not a PNG: " + OIIO::geterror());
    DecodedImage d;
    d.width = in->spec().width;
    d.height = in->spec().height;
    // The buffer below is sized for four channels, and so is the read, so any other layout is
    // turned away first.
    if (in->spec().nchannels != 4) throw std::runtime_error("expected RGBA");
    d.rgba.resize(static_cast<size_t>(d.width) * d.height * 4);
    in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, d.rgba.data());
    return d;
}

// An 8-bit world as RGBA bytes, the order a PNG stores.
std::vector<uint8_t> rgbaOf(const refhost::Image& image) {
    std::vector<uint8_t> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // The channels are picked by name because the pixel struct does not keep them in PNG
            // order. Going through row() also leaves out any padding at the end of a row.
            const Pixel8 p = image.row<Pixel8>(y)[x];
            out.insert(out.end(), {p.red, p.green, p.blue, p.alpha});
        }
    return out;
}

// The folder is declared before the setup that holds paths in it and before the session, so it is
// built first and removed last. Tests that need another setup change setup_ and then build a
// session from it; the one made here was built from the earlier values.
class PreviewSessionTest : public ::testing::Test {
protected:
    PreviewSessionTest() : folder_("session") {
        // No file is written here. The session gets its pixels as an image, and this path serves
        // for names, commands and the place of a save. The apostrophe and the spaces test the
        // quoting.
        setup_.input = folder_.path / "it's a layer.png";
        setup_.saveTarget = folder_.path / "it's a layer-vantorelle.png";
        setup_.port = kPort;
        session_ = std::make_unique<PreviewSession>(module(), layer(), setup_);
    }
    // Tests render this layer again directly through the host and compare bytes, so it must give
    // the same pixels on each call.
    static refhost::Image layer() { return testsupport::patternImage(refhost::Depth::U8, kWidth, kHeight); }

    HttpResponse frame(NameValues query) { return session_->handle(request("GET", "/api/frame", std::move(query))); }

    TempFolder folder_;
    SessionSetup setup_;
    std::unique_ptr<PreviewSession> session_;
};

// The whole header value is matched, not a prefix or suffix of it: "localhost.evil.example" begins
// with an accepted name and still fails. A name without a port is accepted, but a colon with
// nothing or no number behind it is not.
TEST(PreviewHostHeader, OnlyLoopbackNamesOnOurPortAreAccepted) {
    const std::string port = std::to_string(kPort);
    struct Case {
        std::string host;
        bool accepted;
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, true},
        {"localhost:" + port, true},
        {"LocalHost:" + port, true},
        {"[::1]:" + port, true},
        {"localhost", true},
        {"[::1]", true},
        {"127.0.0.1", true},
        {"evil.example:" + port, false},          // a rebinding site keeps its own name
        {"localhost.evil.example:" + port, false},
        {"127.0.0.1.nip.example:" + port, false},
        {"127.0.0.2:" + port, false},
        {"[::2]:" + port, false},
        {"[::1:" + port, false},
        {"localhost:" + std::to_string(kPort + 1), false},  // another local service
        {"localhost:", false},
        {"localhost:80x", false},
        {"", false},
        {"0.0.0.0:" + port, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host, kPort), c.accepted) << "Host: " << c.host;
}

TEST_F(PreviewSessionTest, ForeignOrMissingHostIsRefusedBeforeAnythingRuns) {
    // The unknown page is in the list on purpose: it gives 403 and not 404, so the host is checked
    // before the route is looked up.
    for (const std::string path : {"/", "/api/controls", "/api/frame", "/image/1.png", "/no-such-page"}) {
        EXPECT_EQ(session_->handle(request("GET", path, {}, "evil.example:" + std::to_string(kPort))).status, 403)
            << path;
        EXPECT_EQ(session_->handle(request("GET", path, {}, "")).status, 403) << path;
    }
    // The first Host header is a good one and the second differs in the case of its name. Looking
    // only at the first match, or comparing names exactly, would let this request through.
    HttpRequest twice = request("GET", "/");
    twice.headers.push_back({"host", "evil.example"});
    EXPECT_EQ(session_->handle(twice).status, 403);

    // A foreign page may post to the loopback name; its Origin gives it away.
    HttpRequest crossSite = request("POST", "/api/save");
    // The Host header is valid here, so the refusal can come only from the Origin. The check on
    // the save target then shows that nothing was written before the refusal.
    crossSite.headers.push_back({"Origin", "http://evil.example"});
    EXPECT_EQ(session_->handle(crossSite).status, 403);
    EXPECT_FALSE(fs::exists(setup_.saveTarget));
    HttpRequest sameSite = request("GET", "/api/controls");
    // A lower-case header name and "localhost" in place of the address are both accepted, so the
    // Origin need not repeat the Host header's spelling.
    sameSite.headers.push_back({"origin", "http://localhost:" + std::to_string(kPort)});
    EXPECT_EQ(session_->handle(sameSite).status, 200);
}

// The page's files are served exactly as they are in preview/page/, each
// under its own name; nothing else of that folder is.
TEST_F(PreviewSessionTest, ThePagesFilesAreServedByteForByte) {
    const fs::path folder = fs::path(VANT_SOURCE_DIR) / "preview" / "page";
    for (const auto& [path, file] : std::vector<std::pair<std::string, std::string>>{
             {"/", "index.html"}, {"/index.html", "index.html"}, {"/app.js", "app.js"}, {"/app.css", "app.css"}}) {
        std::ifstream in(folder / file, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        // A file that cannot be opened reads as an empty string; stopping here keeps the
        // comparison from being made against nothing.
        ASSERT_FALSE(bytes.empty()) << file;
        EXPECT_EQ(session_->handle(request("GET", path)).body, bytes) << path;
    }
    for (const std::string path : {"/embed.cmake", "/page/app.js", "/page_files.cpp", "/.js"})
        EXPECT_EQ(session_->handle(request("GET", path)).status, 404) << path;
}

TEST_F(PreviewSessionTest, RoutesServeOnlyThePageItsApiAndRenderedImages) {
    struct Case {
        std::string method, path;
        int status;
        std::string contentType;  // prefix
    };
    // A known path with the wrong method gives 405, an unknown path 404. DELETE on an image that
    // does not exist still gives 405, so the method is judged before the image is looked up. The
    // long row of nines does not fit into 64 bits and must count as an unknown image, not wrap to
    // some valid number.
    const Case cases[] = {
        {"GET", "/", 200, "text/html"},
        {"GET", "/index.html", 200, "text/html"},
        {"HEAD", "/", 200, "text/html"},
        {"GET", "/app.js", 200, "text/javascript"},
        {"GET", "/app.css", 200, "text/css"},
        {"GET", "/api/controls", 200, "application/json"},
        {"GET", "/favicon.ico", 404, "text/plain"},
        {"GET", "/../../etc/passwd", 404, "text/plain"},
        {"GET", "/etc/passwd", 404, "text/plain"},
        {"GET", "/image/../app.js", 404, "text/plain"},
        {"GET", "/image/1.png", 404, "text/plain"},  // nothing rendered yet
        {"GET", "/image/x.png", 404, "text/plain"},
        {"GET", "/image/.png", 404, "text/plain"},
        {"GET", "/image/99999999999999999999999.png", 404, "text/plain"},
        {"POST", "/", 405, "text/plain"},
        {"PUT", "/api/frame", 405, "text/plain"},
        {"GET", "/api/save", 405, "text/plain"},
        {"DELETE", "/image/1.png", 405, "text/plain"},
    };
    for (const auto& c : cases) {
        const HttpResponse r = session_->handle(request(c.method, c.path));
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        // rfind from position 0 matches only at the start, so a character set behind the type does
        // not matter.
        EXPECT_EQ(r.contentType.rfind(c.contentType, 0), 0u) << c.method << " " << c.path << ": " << r.contentType;
        // Errors must carry the header as well as pages; otherwise a browser could keep a 404 for
        // an image address that later becomes valid.
        bool noStore = false;
        for (const auto& [name, value] : r.headers) noStore = noStore || (name == "Cache-Control" && value == "no-store");
        EXPECT_TRUE(noStore) << c.path;
    }
}

TEST_F(PreviewSessionTest, ControlsAreThoseTheModuleDeclares) {
    const HttpResponse r = session_->handle(request("GET", "/api/controls"));
    ASSERT_EQ(r.status, 200);
    const Json info = Json::parse(r.body);
    EXPECT_EQ(info["layer"]["width"], kWidth);
    EXPECT_EQ(info["layer"]["height"], kHeight);
    EXPECT_EQ(info["layer"]["name"], "it's a layer.png");

    struct Expected {
        std::string option, kind, name;
        double validMin, validMax, sliderMin, sliderMax;
        int precision;
    };
    // Params Setup: Amount sliders travel -100..100 of a valid -1600..1600
    // with one decimal; Falloff 0..3 of 0..10 with three.
    const Expected sliders[] = {
        {"amount1", "slider", "Amount 1", -1600, 1600, -100, 100, 1},
        {"amount2", "slider", "Amount 2", -1600, 1600, -100, 100, 1},
        {"falloff", "slider", "Falloff", 0, 10, 0, 3, 3},
    };
    // The parameters are looked up by option name, so their order in the answer is free.
    std::map<std::string, Json> byOption;
    for (const auto& p : info["params"]) byOption[p["option"]] = p;
    // Three sliders, two knots, two switches and one choice make eight. A repeated option name
    // would overwrite its entry in the map and show up here as a smaller number.
    ASSERT_EQ(byOption.size(), 8u);
    for (const auto& s : sliders) {
        const Json& p = byOption.at(s.option);
        EXPECT_EQ(p["kind"], s.kind);
        EXPECT_EQ(p["name"], s.name);
        EXPECT_EQ(p["validMin"], s.validMin) << s.option;
        EXPECT_EQ(p["validMax"], s.validMax) << s.option;
        EXPECT_EQ(p["sliderMin"], s.sliderMin) << s.option;
        EXPECT_EQ(p["sliderMax"], s.sliderMax) << s.option;
        EXPECT_EQ(p["precision"], s.precision) << s.option;
    }
    EXPECT_EQ(byOption["falloff"]["default"], 1.0);
    EXPECT_EQ(byOption["amount1"]["default"], 0.0);
    EXPECT_EQ(byOption["tile-edges"]["name"], "Tile Edges");
    EXPECT_EQ(byOption["tile-edges"]["default"], 1.0);
    EXPECT_EQ(byOption["finer"]["name"], "Finer Controls");
    EXPECT_EQ(byOption["finer"]["default"], 0.0);
    EXPECT_EQ(byOption["antialiasing"]["choices"], Json::array({"Low", "Medium", "High"}));
    // Choices count from 1, so 2 stands for "Medium" in the list above. The same counting makes
    // "high" a 3 where a test sets the parameter directly.
    EXPECT_EQ(byOption["antialiasing"]["default"], 2.0);
    // Knots default to 25 % and 75 % of the layer's width and height.
    EXPECT_EQ(byOption["knot1"]["default"], Json::array({0.25 * kWidth, 0.25 * kHeight}));
    // On a layer of 64 x 48 this is (48, 36), in pixels and not in percent.
    EXPECT_EQ(byOption["knot2"]["default"], Json::array({0.75 * kWidth, 0.75 * kHeight}));
    EXPECT_EQ(info["depths"], Json::array({"8", "16", "float"}));
    EXPECT_EQ(info["qualities"], Json::array({"draft", "high"}));

    // The page learns all of this from the module: none of it is written into the page.
    std::string page;
    // The three files are searched as one text, so a name or limit written into any of them is
    // found.
    for (const std::string path : {"/", "/app.js", "/app.css"}) page += session_->handle(request("GET", path)).body;
    for (const std::string name : {"Amount 1", "Amount 2", "Knot 1", "Knot 2", "Falloff", "Tile Edges", "Finer Controls",
                                   "Antialiasing", "Medium", "1600"})
        EXPECT_EQ(page.find(name), std::string::npos) << name;
}

TEST_F(PreviewSessionTest, ValuesAreCheckedLikeTheCommandLine) {
    struct Case {
        NameValues query;
        int status;
        std::string reason;  // part of the message for 400
    };
    // The limits themselves are valid: 1600 passes and 1600.1 does not. "nan" needs a case of its
    // own because it parses as a number in many readers and compares false with both limits. A
    // repeated setting is refused rather than one of the two silently winning.
    const Case cases[] = {
        {{}, 200, ""},
        {{{"amount1", "1600"}}, 200, ""},  // typed values go beyond the slider
        {{{"amount1", "-1600"}, {"amount2", "250.5"}}, 200, ""},
        {{{"amount1", "1600.1"}}, 400, "outside the valid range of Amount 1"},
        {{{"amount2", "-2000"}}, 400, "outside the valid range of Amount 2"},
        {{{"falloff", "10"}}, 200, ""},
        {{{"falloff", "-0.001"}}, 400, "outside the valid range of Falloff"},
        {{{"amount1", "forty"}}, 400, "amount1=forty"},
        {{{"amount1", "nan"}}, 400, "amount1=nan"},
        {{{"amount1", ""}}, 400, "amount1="},
        {{{"knot1", "10,20,30"}}, 400, "knot1=10,20,30"},
        {{{"knot1", "40000,0"}}, 400, "outside the range of a position"},
        {{{"knot2", "-5.5,1e2"}}, 200, ""},  // knots may leave the layer
        {{{"tile-edges", "maybe"}}, 400, "tile-edges=maybe"},
        {{{"tile-edges", "off"}, {"finer", "on"}}, 200, ""},
        {{{"antialiasing", "ultra"}}, 400, "not a choice of Antialiasing"},
        {{{"antialiasing", "High"}}, 200, ""},
        {{{"quality", "best"}}, 400, "draft or high"},
        {{{"depth", "12"}}, 400, "depth=12"},
        {{{"depth", "float"}, {"quality", "draft"}}, 200, ""},
        {{{"downsample", "0"}}, 400, "downsample=0"},
        {{{"downsample", "257"}}, 400, "downsample=257"},  // beyond the option table's limit
        {{{"downsample", "2.5"}}, 400, "downsample=2.5"},
        {{{"path", "/etc/passwd"}}, 400, "no setting named 'path'"},
        {{{"amount1", "10"}, {"amount1", "20"}}, 400, "more than once"},
    };
    for (const auto& c : cases) {
        const HttpResponse r = frame(c.query);
        std::string what;
        // The query is put together again only for the failure message; the session receives the
        // pairs themselves.
        for (const auto& [n, v] : c.query) what += n + "=" + v + "&";
        EXPECT_EQ(r.status, c.status) << what << " -> " << r.body;
        if (c.status == 400) {
            EXPECT_NE(r.body.find(c.reason), std::string::npos) << what << " -> " << r.body;
        }
    }
}

TEST_F(PreviewSessionTest, EveryRowThePreviewTakesReadsValuesAsTheCommandLineDoes) {
    // The rows of the option table marked for the query: a value the command
    // line refuses is refused with the same words, naming name=value where
    // the command line names --name (so the limits cannot differ); a value it
    // takes is no value at fault here (the frame's plan may still refuse the
    // whole, e.g. a shutter without motion blur).
    const std::vector<std::string> values = {"0",  "1",   "16",    "17",   "256", "257",   "720", "721",
                                             "-1", "2.5", "draft", "high", "8",   "float", "x",   ""};
    // Counting the rows keeps the test from passing when the filter below lets none through.
    int rows = 0;
    for (const vantorelle::RequestOption& row : vantorelle::requestOptions()) {
        if (!(row.frontEnds & vantorelle::kPreviewQuery)) continue;
        ++rows;
        const std::string option = std::string("--") + row.name;
        for (const std::string& value : values) {
            const char* argv[] = {"vantorelle", "render", "-o", "a.png", option.c_str(), value.c_str()};
            // "taken" stands for no usage error. Any other kind of exception is not caught and
            // fails the test.
            std::string cli = "taken", preview = "taken";
            try {
                vantorelle::parseCommandLine(6, argv);
            } catch (const vantorelle::UsageError& e) {
                cli = e.what();
                const size_t at = cli.find(option);
                // The two front ends name the culprit differently, so the command line's message
                // is rewritten before the comparison. With the value 257, "--downsample" becomes
                // "downsample=257"; the rest of the text must then agree word for word.
                if (at != std::string::npos) cli.replace(at, option.size(), std::string(row.name) + "=" + value);
            }
            try {
                // Only the parsing is called, so trying 16 values on each row renders nothing.
                session_->parseFrameSettings({{row.name, value}});
            } catch (const vantorelle::UsageError& e) {
                preview = e.what();
            }
            // The colon ends the field, so this finds a complaint about this very value. When the
            // command line took the value, the preview may still fail over the combination, but
            // not with these words.
            const std::string field = std::string(row.name) + "=" + value + ":";
            if (cli == "taken")
                EXPECT_EQ(preview.find(field), std::string::npos) << preview;
            else
                EXPECT_EQ(preview, cli) << field;
        }
    }
    EXPECT_GE(rows, 5);  // quality, depth, downsample, motion-blur, shutter
}

TEST_F(PreviewSessionTest, QualityTakesExactlyTheSpellingsOfTheCommandLine) {
    // Each spelling is taken by both or refused by both, and means the same quality to both.
    for (const std::string spelling : {"draft", "high", "low", "LOW", "Draft", " high ", "HIGH", "best", "", "lo"}) {
        const char* argv[] = {"vantorelle", "render", "-o", "a.png", "--quality", spelling.c_str()};
        // Left empty when the command line refuses the spelling, so one variable holds both the
        // verdict and the meaning.
        std::optional<bool> high;
        try {
            high = vantorelle::parseCommandLine(6, argv).render.highQuality;
        } catch (const vantorelle::UsageError&) {
        }
        // At a quarter of the size each render covers only 16 x 12 pixels, enough to get an answer
        // with its command.
        const HttpResponse r = frame({{"quality", spelling}, {"downsample", "4"}});
        if (!high) {
            EXPECT_EQ(r.status, 400) << "'" << spelling << "' -> " << r.body;
            continue;
        }
        ASSERT_EQ(r.status, 200) << "'" << spelling << "' -> " << r.body;
        const std::string command = Json::parse(r.body)["command"];
        // The offered command uses the two standard words whatever was typed: a "low" the command
        // line accepts has to come out as "draft". The spaces around the search text make it match
        // a whole option and value.
        EXPECT_NE(command.find(*high ? " --quality high " : " --quality draft "), std::string::npos)
            << "'" << spelling << "' -> " << command;
    }
}

TEST_F(PreviewSessionTest, ServedFramesAreTheHostsRendersFullAndDownsampled) {
    const NameValues query = {{"amount1", "60"},  {"knot1", "20.5,14"}, {"amount2", "-35"},
                              {"falloff", "0.8"}, {"tile-edges", "off"}, {"antialiasing", "high"}};
    // The store takes the layer's size because untouched knots default to a share of it. The
    // second knot is not in the query, so another size here would move it and change the pixels.
    refhost::ParamStore store(module().info(), kWidth, kHeight);
    // The numbers are the module's parameter positions, and the values repeat the query: 3 and 5
    // are the two amounts, 2 the first knot, 8 the falloff, 6 the tile edges switched off, and 7
    // the third antialiasing choice.
    store.set(3, 60);
    store.setPoint(2, 20.5, 14);
    store.set(5, -35);
    store.set(8, 0.8);
    store.set(6, 0);
    store.set(7, 3);
    refhost::Host host(module());

    struct Case {
        std::string quality;
        int downsample;
    };
    // The last two: a drag's next frame at the same 1/N (the proxy layer
    // reused), then another 1/N (made again).
    for (const Case& c : {Case{"high", 1}, Case{"draft", 1}, Case{"high", 3}, Case{"draft", 2}, Case{"high", 2},
                          Case{"draft", 3}}) {
        // Each round starts from a fresh copy; adding to the shared query would repeat quality and
        // downsample, which is refused.
        NameValues q = query;
        q.push_back({"quality", c.quality});
        q.push_back({"downsample", std::to_string(c.downsample)});
        const HttpResponse r = frame(q);
        ASSERT_EQ(r.status, 200) << r.body;
        const Json answer = Json::parse(r.body);
        EXPECT_EQ(answer["downsample"], c.downsample);

        refhost::RenderSettings settings;
        settings.quality = c.quality == "high" ? kQualityHigh : kQualityLow;
        // Both axes shrink by the same N. With 3, the width is (64 + 2) / 3 = 22 and the height
        // (48 + 2) / 3 = 16, both in integer division.
        settings.downsampleX = settings.downsampleY = c.downsample;
        const refhost::RenderResult direct = host.render(layer(), store, 0, settings);
        ASSERT_EQ(direct.code, kErrNone);
        // A downsampled render covers the layer at 1/N, rounded up.
        EXPECT_EQ(direct.output.width(), (kWidth + c.downsample - 1) / c.downsample);

        // The frame's answer holds only an address; the pixels come with a second request.
        // Following the address from the answer tests that link too.
        const HttpResponse png = session_->handle(request("GET", answer["image"].get<std::string>()));
        ASSERT_EQ(png.status, 200);
        EXPECT_EQ(png.contentType, "image/png");
        const DecodedImage shown = decodePng(png.body, folder_.path);
        EXPECT_EQ(shown.width, direct.output.width());
        EXPECT_EQ(shown.height, direct.output.height());
        // The bytes must be equal without a tolerance. This works because both sides hold 8-bit
        // straight colour, so neither the PNG nor the decoder has to round.
        EXPECT_EQ(shown.rgba, rgbaOf(direct.output)) << c.quality << " 1/" << c.downsample;
    }
}

// A layer of noise, which no PNG compresses much.
refhost::Image noiseImage(int width, int height) {
    refhost::Image image(refhost::Depth::U8, width, height);
    // A fixed start makes the noise the same on every run. The unsigned arithmetic is meant to
    // wrap around.
    uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        // The address is asked for again in each row because rows may be padded. Padding bytes are
        // left as they are.
        auto* row = static_cast<uint8_t*>(image.rowData(y));
        for (size_t i = 0; i < static_cast<size_t>(width) * 4; ++i) {
            state = state * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator repeat after short
            // cycles, which a PNG could compress.
            row[i] = static_cast<uint8_t>(state >> 24);
        }
    }
    return image;
}

// The frames the page may fetch are held by bytes, not by count: full
// frames of a 2560 x 1440 layer of noise (about 14 MiB each as PNG) fill the
// budget with a few; then only the newest are fetchable, the oldest are gone.
TEST(PreviewFrames, FramesToFetchAreHeldWithinABudgetOfBytes) {
    TempFolder folder("budget");
    SessionSetup setup;
    setup.saveTarget = folder.path / "out.png";
    setup.port = kPort;
    // One frame is 2560 x 1440 x 4 = 14,745,600 bytes before compression, and noise hardly
    // shrinks.
    PreviewSession session(module(), noiseImage(2560, 1440), setup);
    std::vector<std::pair<std::string, size_t>> frames;  // url, bytes
    for (int i = 0; i < 9; ++i) {
        const HttpResponse r =
            session.handle(request("GET", "/api/frame", {{"amount1", std::to_string(i)}, {"quality", "draft"}}));
        ASSERT_EQ(r.status, 200) << r.body;
        const std::string url = Json::parse(r.body)["image"];
        // The size is measured at once, while this frame is the newest and still held. After the
        // loop the early frames can no longer be asked.
        frames.emplace_back(url, session.handle(request("GET", url)).body.size());
    }
    size_t fetchable = 0, held = 0;
    // Fetching does not have to keep a frame alive: the loop only asks which are still there and
    // adds up the sizes noted earlier.
    for (const auto& [url, bytes] : frames)
        if (session.handle(request("GET", url)).status == 200) {
            ++fetchable;
            held += bytes;
        }
    EXPECT_LE(held, kRecentFrameBytes) << fetchable << " frames held";
    // The budget has to leave room for more than the newest frame, or a page that is one frame
    // behind would find its image gone.
    EXPECT_GE(fetchable, 2u);
    // This proves that the budget was really exceeded. If all nine frames had fitted, the sum
    // above would have shown nothing about dropping.
    EXPECT_EQ(session.handle(request("GET", frames.front().first)).status, 404);
    EXPECT_EQ(session.handle(request("GET", frames.back().first)).status, 200);
}

TEST_F(PreviewSessionTest, CommandLineNamesWhatDiffersFromTheDefaults) {
    // A single quote cannot stand inside single quotes in a shell, so the word is closed, an
    // escaped quote is added and the word is opened again.
    const std::string input = "'" + folder_.path.string() + "/it'\\''s a layer.png'";
    struct Case {
        NameValues query;
        std::string options;  // after "-o OUTPUT"
        std::string extension;
    };
    // A setting equal to its default is left out even when the query names it, while quality and
    // depth are written in any case. Negative values are joined with an equals sign so that they
    // are not taken for options. Depth float changes the output's extension to .exr.
    const Case cases[] = {
        {{}, " --quality high --depth 8", ".png"},
        {{{"amount1", "0"}, {"knot1", "16,12"}, {"falloff", "1"}, {"tile-edges", "on"}, {"antialiasing", "medium"}},
         " --quality high --depth 8", ".png"},  // all defaults: 25 % of 64 x 48 is 16, 12
        {{{"amount1", "40"}, {"knot1", "10.5,20"}, {"tile-edges", "off"}, {"antialiasing", "high"}, {"quality", "draft"},
          {"depth", "16"}},
         " --amount1 40 --knot1 10.5,20 --tile-edges off --antialiasing high --quality draft --depth 16", ".png"},
        {{{"amount2", "-12.5"}, {"knot2", "-3,100"}, {"finer", "on"}, {"depth", "float"}},
         " --amount2=-12.5 --knot2=-3,100 --finer on --quality high --depth float", ".exr"},
    };
    for (const auto& c : cases) {
        const HttpResponse r = frame(c.query);
        ASSERT_EQ(r.status, 200) << r.body;
        const std::string output = "'" + folder_.path.string() + "/it'\\''s a layer-vantorelle" + c.extension + "'";
        // The complete string is compared, so an extra option or another order fails as well.
        EXPECT_EQ(Json::parse(r.body)["command"], "vantorelle render " + input + " -o " + output + c.options);
    }
}

TEST_F(PreviewSessionTest, SaveWritesTheFullFrameBesideTheInputAndNothingElse) {
    // The target already exists and is no image. Reading it back as one below shows that Save
    // replaces the file instead of failing or adding to it.
    std::ofstream(setup_.saveTarget) << "an older save";
    const NameValues query = {{"amount1", "45"}, {"knot1", "30,20"}};
    HttpRequest save = request("POST", "/api/save", query);
    save.headers.push_back({"Origin", "http://127.0.0.1:" + std::to_string(kPort)});
    const HttpResponse r = session_->handle(save);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Json::parse(r.body)["saved"], setup_.saveTarget.string());

    refhost::ParamStore store(module().info(), kWidth, kHeight);
    store.set(3, 45);
    store.setPoint(2, 30, 20);
    refhost::Host host(module());
    // The request names neither quality nor downsample, so the comparison is made with high
    // quality at full size.
    refhost::RenderSettings settings;
    settings.quality = kQualityHigh;
    const refhost::RenderResult direct = host.render(layer(), store, 0, settings);
    ASSERT_EQ(direct.code, kErrNone);
    const refhost::Image written = vantorelle::readImage(setup_.saveTarget, int64_t{1} << 20);
    EXPECT_TRUE(written.samePixels(direct.output));

    // The folder holds the input's save and nothing half-written.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path)) names.push_back(entry.path().filename().string());
    // The input exists only as a name in this test, so the save must be the sole entry. A
    // temporary file left behind would appear as a second one.
    EXPECT_EQ(names, std::vector<std::string>{setup_.saveTarget.filename().string()});

    // The preview accepts a downsample of 2 for a frame, but Save is for the full frame and
    // refuses it instead of ignoring it. The next value is a well-formed number and fails for its
    // range of 1600.
    EXPECT_EQ(session_->handle(request("POST", "/api/save", {{"downsample", "2"}})).status, 400);
    EXPECT_EQ(session_->handle(request("POST", "/api/save", {{"amount1", "1e6"}})).status, 400);
}

TEST_F(PreviewSessionTest, TheOfferedCommandRendersTheSamePixelsAsThePageShows) {
    // Names a shell or the frame-number syntax could misread: each command
    // must write exactly the save target, from exactly this input.
    for (const char* name : {"it's a layer", "logo@2x", "shot.####", "take #1 at 100%d", "=x -y", "a\nb $(id)"}) {
        // A real input file, read the way the preview reads it.
        const fs::path input = folder_.path / (std::string(name) + ".png");
        // Here the input must exist on disk, because the offered command opens it in a process of
        // its own.
        vantorelle::writeImageAtomic(input, layer(), {});
        setup_.input = input;
        setup_.saveTarget = input.parent_path() / (std::string(name) + "-vantorelle.png");
        // This session hides the fixture's, which was built for another input. Its layer is read
        // back from the file so that both sides start from the same stored pixels.
        PreviewSession session(module(), vantorelle::readImage(input, int64_t{1} << 20), setup_);

        const HttpResponse r = session.handle(request(
            "GET", "/api/frame",
            {{"amount1", "-70"}, {"knot1", "40.25,9"}, {"amount2", "25"}, {"falloff", "1.5"}, {"quality", "draft"}}));
        ASSERT_EQ(r.status, 200) << r.body;
        const Json answer = Json::parse(r.body);
        const DecodedImage shown =
            decodePng(session.handle(request("GET", answer["image"].get<std::string>())).body, folder_.path);

        const std::string command = answer["command"];
        // The assignment puts the built renderer's folder first in the search path for this one
        // command, so the bare program name in the offered line finds it. The module and the
        // progress setting are added for the test; the rest is run exactly as offered.
        const std::string line = "PATH='" + fs::path(VANT_RENDERER_PATH).parent_path().string() + "':\"$PATH\" " +
                                 command + " --module '" + VANT_MODULE_PATH + "' --progress none";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
        // The program can succeed and still write elsewhere, for instance if "####" or "%d" in the
        // name were taken as a frame number. The exact name has to exist.
        ASSERT_TRUE(fs::exists(setup_.saveTarget)) << line;
        const DecodedImage rendered = decodePng(
            [&] {
                std::ifstream file(setup_.saveTarget, std::ios::binary);
                return std::string(std::istreambuf_iterator<char>(file), {});
            }(),
            folder_.path);
        EXPECT_EQ(rendered.width, shown.width) << name;
        EXPECT_EQ(rendered.rgba, shown.rgba) << name;
        // Both files are removed before the folder is listed, so whatever is left besides the
        // scratch image was written under a wrong name.
        fs::remove(input);
        fs::remove(setup_.saveTarget);
        // Nothing but the scratch copy of a served frame is left.
        for (const auto& entry : fs::directory_iterator(folder_.path))
            EXPECT_EQ(entry.path().filename(), "served.png") << name;
    }
}

// A plate whose data window starts at (100, 50) in its display window: the
// page's positions are the frame's, as on the command line. The served frame
// is the host's render with the knot moved into the layer's pixels, the
// offered command renders the same pixels, and Save keeps the plate's windows.
TEST_F(PreviewSessionTest, AWindowedPlateTakesPositionsInTheFrame) {
    const fs::path input = folder_.path / "plate.exr";
    vantorelle::WriteRequest windowed;
    windowed.pixel = vantorelle::FilePixel::F32;
    // Right and bottom lie one past the last pixel, so the rectangle runs from (100, 50) to (164,
    // 98) for a layer of 64 x 48.
    windowed.placement = Rect{100, 50, 100 + kWidth, 50 + kHeight};
    windowed.frameWidth = 400;
    windowed.frameHeight = 300;
    const refhost::Image plate = testsupport::patternImage(refhost::Depth::F32, kWidth, kHeight);
    vantorelle::writeImageAtomic(input, plate, windowed);
    vantorelle::ImageFileInfo info;
    // The windows are taken from the file as read, not copied from the request above, so the test
    // follows the path of a real input.
    const refhost::Image read = vantorelle::readImage(input, int64_t{1} << 20, &info);
    setup_.input = input;
    setup_.saveTarget = folder_.path / "plate-vantorelle.png";
    setup_.windows = info.windows;
    PreviewSession session(module(), read, setup_);

    const Json controls = Json::parse(session.handle(request("GET", "/api/controls")).body);
    EXPECT_EQ(controls["layer"]["x"], 100);
    EXPECT_EQ(controls["layer"]["y"], 50);
    for (const auto& p : controls["params"])
        if (p["option"] == "knot1") {
            // The quarter point of the layer is (16, 12); with the window's corner added the page
            // is told (116, 62).
            EXPECT_EQ(p["default"], Json::array({100 + 0.25 * kWidth, 50 + 0.25 * kHeight}));
        }

    // The knot is given in the frame's coordinates. Taking the corner (100, 50) away gives (20.5,
    // 14), the value the direct render below uses.
    const NameValues query = {{"amount1", "60"}, {"knot1", "120.5,64"}, {"depth", "8"}, {"quality", "draft"}};
    const HttpResponse r = session.handle(request("GET", "/api/frame", query));
    ASSERT_EQ(r.status, 200) << r.body;
    const Json answer = Json::parse(r.body);
    const std::string command = answer["command"];
    // The command must keep the frame's numbers. With the layer's numbers the renderer would take
    // the corner off a second time.
    EXPECT_NE(command.find("--knot1 120.5,64"), std::string::npos) << command;
    const DecodedImage shown =
        decodePng(session.handle(request("GET", answer["image"].get<std::string>())).body, folder_.path);

    refhost::ParamStore store(module().info(), kWidth, kHeight);
    store.set(3, 60);
    store.setPoint(2, 20.5, 14);
    refhost::RenderSettings settings;
    // The plate is in floating point, but the request asks for depth 8, so the direct render has
    // to be made at 8 bits as well to be compared byte by byte.
    settings.depth = refhost::Depth::U8;
    const refhost::RenderResult direct = refhost::Host(module()).render(read, store, 0, settings);
    ASSERT_EQ(direct.code, kErrNone);
    EXPECT_EQ(shown.rgba, rgbaOf(direct.output));

    const std::string line = "PATH='" + fs::path(VANT_RENDERER_PATH).parent_path().string() + "':\"$PATH\" " + command +
                             " --module '" + VANT_MODULE_PATH + "' --progress none";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
    // The file is decoded as written by the separate program. Equality with the page's image
    // therefore covers the knot, the depth and the quality as passed through the command line.
    EXPECT_EQ(decodePng(
                  [&] {
                      std::ifstream file(setup_.saveTarget, std::ios::binary);
                      return std::string(std::istreambuf_iterator<char>(file), {});
                  }(),
                  folder_.path)
                  .rgba,
              shown.rgba);

    HttpRequest save = request("POST", "/api/save", {{"amount1", "60"}, {"knot1", "120.5,64"}});
    save.headers.push_back({"Origin", "http://127.0.0.1:" + std::to_string(kPort)});
    const HttpResponse saved = session.handle(save);
    ASSERT_EQ(saved.status, 200) << saved.body;
    // The path comes from the answer and not from the setup, because the extension can follow the
    // depth, as the .exr for float in the command line test shows.
    auto in = OIIO::ImageInput::open(Json::parse(saved.body)["saved"].get<std::string>());
    ASSERT_TRUE(in);
    const OIIO::ImageSpec& spec = in->spec();
    // In OpenImageIO the plain fields describe the data window and the full ones the display
    // window. Both must survive: the pixels at (100, 50), the frame of 400 x 300 at the origin.
    EXPECT_EQ(std::vector<int>({spec.x, spec.y, spec.width, spec.height, spec.full_x, spec.full_y, spec.full_width,
                                spec.full_height}),
              std::vector<int>({100, 50, kWidth, kHeight, 0, 0, 400, 300}));
}

}  // namespace

TEST_F(PreviewSessionTest, SaveKeepsTheInputsAttributes) {
    setup_.inputAttributes.add_or_replace(OIIO::ParamValue("ImageDescription", OIIO::string_view("plate A012")));
    setup_.inputAttributes.add_or_replace(OIIO::ParamValue("XResolution", 150.0f));
    setup_.inputAttributes.add_or_replace(OIIO::ParamValue("YResolution", 150.0f));
    // The attributes were added after the fixture had built its session, so a new one is made from
    // the changed setup.
    session_ = std::make_unique<PreviewSession>(module(), layer(), setup_);
    HttpRequest save = request("POST", "/api/save", {{"amount1", "45"}});
    save.headers.push_back({"Origin", "http://127.0.0.1:" + std::to_string(kPort)});
    const HttpResponse r = session_->handle(save);
    ASSERT_EQ(r.status, 200) << r.body;
    auto in = OIIO::ImageInput::open(setup_.saveTarget.string());
    ASSERT_TRUE(in) << OIIO::geterror();
    EXPECT_EQ(in->spec().get_string_attribute("ImageDescription"), "plate A012");
    EXPECT_NEAR(in->spec().get_float_attribute("XResolution"), 150.0f, 0.01f);
    // This entry names the program that wrote the file, so it is set by Save and does not come
    // from the input's attributes.
    EXPECT_EQ(in->spec().get_string_attribute("Software"), vantorelle::softwareName());
    // The history is the command the page offers for this frame.
    EXPECT_EQ(in->spec().get_string_attribute("Exif:ImageHistory"), Json::parse(r.body)["command"].get<std::string>());
}

TEST_F(PreviewSessionTest, MotionBlurIsForTheFullResolutionFrameOnly) {
    EXPECT_TRUE(mentions(refusalOf<vantorelle::UsageError>([&] {
                             // Each setting is valid alone; only the pair is refused. Calling the
                             // parser directly shows that this happens before any rendering.
                             session_->parseFrameSettings({{"motion-blur", "4"}, {"downsample", "2"}});
                         }),
                         "motion blur is rendered for the full-resolution frame only"));
    EXPECT_TRUE(mentions(refusalOf<vantorelle::UsageError>([&] {
                             session_->parseFrameSettings({{"shutter", "90"}});
                         }),
                         "--shutter does nothing without --motion-blur N"));  // without motion-blur
    const FrameSettings full = session_->parseFrameSettings({{"motion-blur", "4"}, {"shutter", "90"}});
    ASSERT_TRUE(full.plan.motionBlur.has_value());
    EXPECT_EQ(full.plan.motionBlur->samples, 4);
    // The angle is held in whole hundredths of a degree, so 90 becomes 9000.
    EXPECT_EQ(full.plan.motionBlur->angleHundredths, 9000);
    const HttpResponse r = frame({{"motion-blur", "4"}, {"shutter", "90"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The raw answer can be searched because these options contain nothing that JSON would escape.
    EXPECT_NE(r.body.find("--motion-blur 4 --shutter 90"), std::string::npos) << r.body;
}

namespace {

// A frame of a sequence that no other frame equals: noise seeded by its number.
refhost::Image numberedFrame(int frame) {
    refhost::Image image(refhost::Depth::U8, kWidth, kHeight);
    // Multiplying by an odd number modulo 2 to the 32nd maps different frame numbers to different
    // seeds, so neighbouring frames do not share their noise.
    uint32_t state = static_cast<uint32_t>(frame) * 2654435761u + 1u;
    for (int y = 0; y < kHeight; ++y) {
        auto* row = static_cast<uint8_t*>(image.rowData(y));
        for (size_t i = 0; i < size_t{kWidth} * 4; ++i) {
            state = state * 1664525u + 1013904223u;
            row[i] = static_cast<uint8_t>(state >> 24);
        }
    }
    return image;
}

}  // namespace

// A sequence with a gap: a request names its frame by number (the first by
// default), which is read once and rendered at that time, as the offered
// command renders it; a frame it does not have is refused by name.
TEST_F(PreviewSessionTest, ASequencesFrameIsChosenByNumber) {
    // The list is shared with the reading function, which is copied into the setup. A captured
    // copy of the list would leave this one empty.
    auto reads = std::make_shared<std::vector<int>>();
    setup_.input = folder_.path / "plate.####.png";
    setup_.saveTarget = folder_.path / "plate-vantorelle.####.png";
    // The numbers skip 5, so a frame can lie between the first and the last and still not exist.
    // The function stands in for the disk and notes each read.
    setup_.frames = InputFrames{{3, 4, 6}, [reads](int frame) {
                                    reads->push_back(frame);
                                    return numberedFrame(frame);
                                }};
    // Frame 3 is handed over as the starting layer, so asking for it must not call the reading
    // function.
    PreviewSession session(module(), numberedFrame(3), setup_);
    EXPECT_EQ(Json::parse(session.handle(request("GET", "/api/controls")).body)["frames"], Json::array({3, 4, 6}));

    refhost::ParamStore store(module().info(), kWidth, kHeight);
    store.set(3, 50);
    refhost::RenderSettings settings;
    settings.quality = kQualityLow;
    refhost::Host host(module());
    struct Case {
        NameValues frame;
        int status;
        int shown;           // the frame rendered (200), or
        std::string reason;  // part of the message (400)
    };
    // The order matters for the count of reads at the end: 3 is already there, 4 is read, 6
    // replaces it and 4 has to be read again. The refused requests after them must not read
    // anything.
    const Case cases[] = {
        {{}, 200, 3, ""},
        {{{"frame", "4"}}, 200, 4, ""},
        {{{"frame", "6"}}, 200, 6, ""},
        {{{"frame", "4"}}, 200, 4, ""},
        {{{"frame", "5"}}, 400, 0, "frame=5: the input has no frame 5 (its frames run from 3 to 6, with gaps)"},
        {{{"frame", "7"}}, 400, 0, "no frame 7"},
        {{{"frame", "four"}}, 400, 0, "frame=four"},
        {{{"frame", ""}}, 400, 0, "frame="},
        {{{"frame", "4"}, {"frame", "6"}}, 400, 0, "more than once"},
    };
    for (const Case& c : cases) {
        NameValues query = {{"amount1", "50"}, {"quality", "draft"}};
        query.insert(query.end(), c.frame.begin(), c.frame.end());
        const HttpResponse r = session.handle(request("GET", "/api/frame", query));
        ASSERT_EQ(r.status, c.status) << r.body;
        if (c.status != 200) {
            EXPECT_NE(r.body.find(c.reason), std::string::npos) << r.body;
            continue;
        }
        const Json answer = Json::parse(r.body);
        EXPECT_EQ(answer["frame"], c.shown);
        const std::string command = answer["command"];
        EXPECT_NE(command.find(" --frames " + std::to_string(c.shown)), std::string::npos) << command;
        // The host renders at the frame's own number as time, not at its position in the list:
        // frame 6 is the third frame but is rendered at 6.
        const refhost::RenderResult direct = host.render(numberedFrame(c.shown), store, c.shown, settings);
        const DecodedImage shown =
            decodePng(session.handle(request("GET", answer["image"].get<std::string>())).body, folder_.path);
        EXPECT_EQ(shown.rgba, rgbaOf(direct.output)) << "frame " << c.shown;
    }
    // Frame 3 was the layer given; 4 is read again only after 6 replaced it.
    EXPECT_EQ(*reads, std::vector<int>({4, 6, 4}));

    // The input as it is read, unrendered, for the before/after view.
    const HttpResponse before = session.handle(request("GET", "/api/input", {{"frame", "6"}}));
    ASSERT_EQ(before.status, 200) << before.body;
    // The source image is compared directly, without a host render, so this route must apply no
    // effect.
    EXPECT_EQ(decodePng(before.body, folder_.path).rgba, rgbaOf(numberedFrame(6)));
    EXPECT_EQ(session.handle(request("GET", "/api/input", {{"frame", "5"}})).status, 400);
    // The route for the unrendered input takes no effect settings. A parameter is refused, not
    // ignored, since it could not change the picture.
    EXPECT_EQ(session.handle(request("GET", "/api/input", {{"amount1", "5"}})).status, 400);

    // A still has no frames to choose.
    const HttpResponse still = frame({{"frame", "1"}});
    EXPECT_EQ(still.status, 400);
    EXPECT_NE(still.body.find("the input is a still"), std::string::npos) << still.body;
    // A still works here as long as no frame is named.
    EXPECT_EQ(session_->handle(request("GET", "/api/input")).status, 200);
}

// Save writes where it is told (a relative name beside the input, the
// format its extension names), a frame-number field numbered as the frame,
// and never over the input, however the input is named.
TEST_F(PreviewSessionTest, SaveWritesTheNameGivenButNeverTheInput) {
    const fs::path input = folder_.path / "it's a layer.png";
    vantorelle::writeImageAtomic(input, layer(), {});
    fs::create_directory(folder_.path / "sub");
    // The link has another name but leads to the input, so comparing names alone would not notice
    // that a save through it overwrites the source.
    fs::create_symlink(input, folder_.path / "link.png");
    const fs::path elsewhere = folder_.path / "sub" / "elsewhere.png";
    struct Case {
        std::string name;
        std::string saved;   // relative to the folder (200), or
        std::string reason;  // part of the message (400)
    };
    // The first case has to stay first: later saves are compared with chosen.png. The input is
    // reached by its plain name, through a folder and back, by its absolute path and through the
    // link.
    const Case cases[] = {
        {"chosen.png", "chosen.png", ""},
        {"sub/chosen.tif", "sub/chosen.tif", ""},
        {elsewhere.string(), "sub/elsewhere.png", ""},
        {"it's a layer.png", "", "'" + input.string() + "' is the input: choose another name"},
        {"sub/../it's a layer.png", "", "is the input"},
        {input.string(), "", "is the input"},
        {"link.png", "", "is the input"},
        {"clip.mov", "", "name a still image file"},
        {"chosen.xyz", "", "unknown output extension"},
        {"", "", "give the name"},
    };
    for (const Case& c : cases) {
        HttpRequest save = request("POST", "/api/save", {{"amount1", "45"}, {"name", c.name}});
        const HttpResponse r = session_->handle(save);
        // An empty saved name marks a case that must be refused, so one table holds both kinds.
        if (c.saved.empty()) {
            EXPECT_EQ(r.status, 400) << c.name;
            EXPECT_NE(r.body.find(c.reason), std::string::npos) << c.name << ": " << r.body;
            continue;
        }
        ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
        const fs::path saved = folder_.path / c.saved;
        EXPECT_EQ(Json::parse(r.body)["saved"], saved.string());
        const std::string command = Json::parse(r.body)["command"];
        // The quotes are certain because the folder's name contains spaces. The command has to
        // name the chosen file, not the default target.
        EXPECT_NE(command.find(" -o '" + saved.string() + "'"), std::string::npos) << command;
        ASSERT_TRUE(fs::exists(saved)) << c.name;
        // The same settings were saved under three names and two formats, so the pixels must be
        // equal whichever file is read.
        EXPECT_TRUE(vantorelle::readImage(saved, int64_t{1} << 20)
                        .samePixels(vantorelle::readImage(folder_.path / "chosen.png", int64_t{1} << 20)));
    }
    // The check comes after all attempts, so one refused only after it had begun to write would
    // still be noticed.
    EXPECT_TRUE(vantorelle::readImage(input, int64_t{1} << 20).samePixels(layer())) << "the input was written";
    EXPECT_FALSE(fs::exists(setup_.saveTarget)) << "a named Save wrote the default name";

    // A sequence: a field in the name is the frame's number; no name may reach any of its frames.
    for (const int n : {3, 4})
        vantorelle::writeImageAtomic(folder_.path / fmt::format("plate.{:04d}.png", n), layer(), {});
    setup_.input = folder_.path / "plate.####.png";
    setup_.saveTarget = folder_.path / "plate-vantorelle.####.png";
    setup_.frames = InputFrames{{3, 4}, [this](int) { return layer(); }};
    PreviewSession sequence(module(), layer(), setup_);
    const auto saveFrame = [&](std::string frame, std::string name) {
        NameValues query = {{"frame", std::move(frame)}};
        // An empty name leaves the setting out of the query, which asks for the default target.
        // Sending it empty would be refused, as the last case above shows.
        if (!name.empty()) query.push_back({"name", std::move(name)});
        return sequence.handle(request("POST", "/api/save", query));
    };
    EXPECT_EQ(Json::parse(saveFrame("4", "").body)["saved"], (folder_.path / "plate-vantorelle.0004.png").string());
    // The number of marks sets the width: two of them turn frame 4 into "04", while the default
    // target's four give "0004".
    EXPECT_EQ(Json::parse(saveFrame("4", "out.##.png").body)["saved"], (folder_.path / "out.04.png").string());
    // The second name has no field at all and simply spells out an input file. It has to be
    // refused just like the patterns, so the check is made on the files the frames stand for.
    for (const std::string name : {"plate.####.png", "plate.0003.png", "plate.#.png"}) {
        const HttpResponse r = saveFrame("3", name);
        EXPECT_EQ(r.status, 400) << name;
        EXPECT_NE(r.body.find("plate.0003.png' is the input"), std::string::npos) << name << ": " << r.body;
    }
    EXPECT_TRUE(vantorelle::readImage(folder_.path / "plate.0003.png", int64_t{1} << 20).samePixels(layer()));
}

// `preview plate.####.png` and `preview clip.mov` open (the sequence's
// frames as on disk, the movie's from 1), and for a frame other than the
// first the offered command renders the same pixels as the page shows.
TEST_F(PreviewSessionTest, SequencesAndMoviesOpenAndTheirCommandsRenderTheFrameShown) {
    const std::string renderer = "PATH='" + fs::path(VANT_RENDERER_PATH).parent_path().string() + "':\"$PATH\" ";
    // The amount runs from 0 at frame 2 to 90 at frame 4, which makes the frames differ. The heavy
    // downsampling keeps them small.
    const std::string keys = " --key amount1@2=0 --key amount1@4=90 --downsample 16 --progress none --module '" +
                             std::string(VANT_MODULE_PATH) + "'";
    const fs::path plate = folder_.path / "plate.####.png", clip = folder_.path / "clip.mov";
    // The sequence is rendered first, without an input, and the movie is then made from it. The
    // search path is given twice because such an assignment holds for one command only, and &&
    // stops if the first fails.
    const std::string make = renderer + "vantorelle render -o '" + plate.string() + "' --frames 2-4" + keys + " && " +
                             renderer + "vantorelle render '" + plate.string() + "' -o '" + clip.string() +
                             "' --progress none";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    struct Case {
        fs::path input;
        std::vector<int> frames;
        std::string saveTarget;
    };
    for (const Case& c :
         {Case{plate, {2, 3, 4}, "plate-vantorelle.####.png"}, Case{clip, {1, 2, 3}, "clip-vantorelle.####.png"}}) {
        PreviewInput opened = openPreviewInput(c.input.string(), int64_t{1} << 24);
        ASSERT_TRUE(opened.frames) << c.input;
        // The same three pictures are numbered 2 to 4 on disk but 1 to 3 in the movie, which keeps
        // no trace of the files' numbers.
        EXPECT_EQ(opened.frames->numbers, c.frames) << c.input;
        EXPECT_EQ(opened.saveTarget, folder_.path / c.saveTarget);
        SessionSetup setup;
        setup.input = c.input;
        setup.saveTarget = opened.saveTarget;
        setup.port = kPort;
        setup.windows = opened.windows;
        setup.frames = std::move(opened.frames);
        // The opened layer and the frame reader are moved into the session and setup, so the
        // values still needed from the opened input are taken before this.
        PreviewSession session(module(), std::move(opened.layer), setup);
        // The middle frame is chosen, 3 for the sequence and 2 for the movie. Had the first been
        // used, a session that ignored the number would pass.
        const std::string frame = std::to_string(c.frames[1]);
        const HttpResponse r = session.handle(request("GET", "/api/frame", {{"frame", frame}, {"amount2", "40"}}));
        ASSERT_EQ(r.status, 200) << r.body;
        const Json answer = Json::parse(r.body);
        const DecodedImage shown =
            decodePng(session.handle(request("GET", answer["image"].get<std::string>())).body, folder_.path);
        const DecodedImage first = decodePng(session.handle(request("GET", "/api/input")).body, folder_.path);
        const DecodedImage before =
            decodePng(session.handle(request("GET", "/api/input", {{"frame", frame}})).body, folder_.path);
        // Without this difference, a command that rendered the wrong frame could give the right
        // pixels and the comparison below would prove nothing.
        EXPECT_NE(first.rgba, before.rgba) << c.input << ": the frames are alike";

        const std::string line =
            renderer + answer["command"].get<std::string>() + " --module '" + VANT_MODULE_PATH + "' --progress none";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
        std::string name = c.saveTarget;
        // The four marks are replaced by the frame's number with zeros in front: 0003 for the
        // sequence, 0002 for the movie.
        name.replace(name.find("####"), 4, fmt::format("{:04d}", c.frames[1]));
        const fs::path written = folder_.path / name;
        ASSERT_TRUE(fs::exists(written)) << line;
        // A movie's frames are 16-bit: seen on the page at 8.
        const refhost::Image rendered = vantorelle::readImage(written, int64_t{1} << 24);
        // The command may write more bits than the page shows, so its result is brought down to 8
        // by the host's own conversion first. A result that is already 8-bit keeps its values.
        EXPECT_EQ(rgbaOf(refhost::convertDepth(rendered, refhost::Depth::U8)), shown.rgba) << line;
    }
}
