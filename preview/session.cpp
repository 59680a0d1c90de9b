// The session's requests: which are answered and by what, and the pages
// that describe the session (its controls, its input, the frames it rendered).
#include "preview/session.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "renderer/request/control_table.h"
#include "preview/page.h"
#include "preview/page_png.h"
#include "preview/responses.h"
#include "renderer/base/text.h"

namespace vantorelle::preview {
using Json = nlohmann::json;

namespace {

// The page's proxy while something moves: its longer side about 640 pixels,
// at most 1/16 (any downsample the option table allows may be asked for).
constexpr int kMaxProxyDownsample = 16;
constexpr int kProxyTargetSide = 640;

// The words the page tells controls apart by. Both slider kinds share one, and a kind without a
// case here still gets a word instead of failing the listing.
const char* kindName(ParamKind kind) {
    switch (kind) {
        case kParamFixedSlider:
        case kParamSlider: return "slider";
        case kParamCheckbox: return "checkbox";
        case kParamPoint: return "point";
        case kParamPopup: return "popup";
        default: return "other";
    }
}

// Names are compared without regard to case. The last match is returned, while `count` counts them
// all, so a caller can refuse a header that was sent twice. `count` is set even when nothing
// matches.
std::optional<std::string> header(const NameValues& headers, std::string_view name, int* count) {
    std::optional<std::string> found;
    *count = 0;
    for (const auto& [n, v] : headers)
        if (toLower(n) == toLower(name)) {
            ++*count;
            found = v;
        }
    return found;
}

}  // namespace

// Splits the value into a name and an optional port, then checks each. The bracketed form is taken
// apart first because an IPv6 address has colons of its own, which the search for a port would
// trip over.
bool isLoopbackHost(std::string_view host, int port) {
    std::string_view name = host, portText;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        // For "[::1]:8080" `close` is 4, so the name is the three characters "::1" and the rest is
        // ":8080".
        name = host.substr(1, close - 1);
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
            // A colon with nothing after it is refused here, because further down an empty port
            // text means that no port was given, which is accepted.
            if (portText.empty()) return false;
        }
        if (name != "::1") return false;
    } else {
        // An IPv6 address without brackets fails too: "::1" splits at its first colon into an
        // empty name, which matches neither name below.
        const size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            name = host.substr(0, colon);
            portText = host.substr(colon + 1);
            if (portText.empty()) return false;
        }
        const std::string n = toLower(name);
        if (n != "localhost" && n != "127.0.0.1") return false;
    }
    if (portText.empty()) return true;
    // Five digits hold every port up to 65535 and keep the sum below at 99999 or less, so it
    // cannot overflow an int.
    if (portText.size() > 5) return false;
    int value = 0;
    for (char c : portText) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value == port;
}

// Members are initialised in the order the class declares them: setup_ comes before layer_, host_
// and frames_, which read it. After that `setup` is moved from, so the body must use setup_.
// `layer` stays whole until the body's last line.
PreviewSession::PreviewSession(const refhost::Module& module, refhost::Image layer, SessionSetup setup)
    : module_(module),
      setup_(std::move(setup)),
      layer_(layerOf(layer.width(), layer.height(), layer.depth(), setup_.inputWasHalf, setup_.windows)),
      host_(std::make_unique<refhost::Host>(module, setup_.threads)),
      frames_(setup_.recentFrameBytes) {
    // Each control of the command line paired with its parameter the way the
    // renderer pairs them, so the page and the command line cannot disagree.
    const auto& info = module_.info();
    // At least one slot, even for a module without parameters. A slot left empty marks a parameter
    // that no control sets, and controls() leaves it out.
    optionOfIndex_.assign(static_cast<size_t>(std::max(info.numParams, 1)), "");
    for (const auto& control : kControls)
        optionOfIndex_.at(static_cast<size_t>(declaredParam(info, control, control.option).index)) = control.option;
    // Checked before front() below, which needs a number to be there; takeFrame and layerAt rely
    // on the same two conditions later without testing them.
    if (setup_.frames && (setup_.frames->numbers.empty() || !setup_.frames->read))
        throw std::invalid_argument("a preview of frames needs their numbers and a reader");
    // A still counts as frame 0, the number takeFrame returns for it, so layerAt finds its frame
    // already held and never calls a reader that isn't there.
    ownFrame_ = setup_.frames ? setup_.frames->numbers.front() : 0;
    ownLayer_ = std::make_shared<const refhost::Image>(std::move(layer));
}

PreviewSession::~PreviewSession() = default;

int PreviewSession::proxyDownsample() const {
    const int longer = std::max(layer_.width, layer_.height);
    // Division rounded up, so the longer side ends at 640 or less until the cap applies: 1920
    // gives 2559 / 640 = 3, 1921 gives 4, and 16000 gives 25, cut to 16.
    return std::clamp((longer + kProxyTargetSide - 1) / kProxyTargetSide, 1, kMaxProxyDownsample);
}

// The headers are added after route() returns, so refusals and error answers carry them as well as
// pages and images.
HttpResponse PreviewSession::handle(const HttpRequest& request) {
    HttpResponse response = route(request);
    // Nothing here is worth caching, nothing may be framed by or fetched for another site.
    response.headers.push_back({"Cache-Control", "no-store"});
    response.headers.push_back({"X-Content-Type-Options", "nosniff"});
    response.headers.push_back({"X-Frame-Options", "DENY"});
    response.headers.push_back({"Referrer-Policy", "no-referrer"});
    // 'self' without 'unsafe-inline' makes browsers ignore inline scripts and styles, so the page
    // must keep its own in separate files. blob: lets it show images it holds in memory.
    response.headers.push_back(
        {"Content-Security-Policy", "default-src 'self'; img-src 'self' blob:; frame-ancestors 'none'"});
    return response;
}

// The Host and Origin checks come before any path is looked at, so a foreign request reaches
// neither the page nor a render. Within a known path the method is checked next: a wrong one gets
// 405, an unknown path 404.
HttpResponse PreviewSession::route(const HttpRequest& request) {
    int hostCount = 0;
    const auto host = header(request.headers, "Host", &hostCount);
    if (!host || hostCount != 1 || !isLoopbackHost(*host, setup_.port))
        return text(403,
                    "this preview answers only requests addressed to localhost, 127.0.0.1 or [::1] on its own port");
    int originCount = 0;
    const auto origin = header(request.headers, "Origin", &originCount);
    if (origin && (originCount != 1 || origin->rfind("http://", 0) != 0 ||
                   !isLoopbackHost(std::string_view(*origin).substr(7), setup_.port)))
        return text(403, "requests from other sites are refused");

    // HEAD is answered as GET; the binding leaves the body out.
    auto only = [&](std::string_view method) {
        return request.method == method || (method == "GET" && request.method == "HEAD");
    };
    auto wrongMethod = [&](std::string_view allowed) {
        HttpResponse r = text(405, fmt::format("{} is not allowed here; use {}", request.method, allowed));
        r.headers.push_back({"Allow", std::string(allowed)});
        return r;
    };

    try {
        const std::string& path = request.path;
        // The page's own files, each under its name; "/" is the page itself.
        const std::string_view file = path == "/" ? std::string_view("index.html") : std::string_view(path).substr(1);
        // The stylesheet type is also what any other ending falls to, which does no harm: the type
        // is used only once pageFile has found the file.
        const std::string_view type = file.ends_with(".html") ? "text/html; charset=utf-8"
                                      : file.ends_with(".js") ? "text/javascript; charset=utf-8"
                                                              : "text/css; charset=utf-8";
        // A second slash rules out a page file, so "/api/..." and "/image/..." go straight on to
        // the routes below. An empty result from pageFile means there is no such file.
        if (path.find('/', 1) == std::string::npos && !pageFile(file).empty()) {
            if (!only("GET")) return wrongMethod("GET");
            HttpResponse r;
            r.contentType = std::string(type);
            r.body = pageFile(file);
            return r;
        }
        if (path == "/api/controls") return only("GET") ? controls() : wrongMethod("GET");
        if (path == "/api/frame") return only("GET") ? frame(request) : wrongMethod("GET");
        if (path == "/api/save") return only("POST") ? save(request) : wrongMethod("POST");
        if (path == "/api/input") return only("GET") ? input(request) : wrongMethod("GET");
        if (path.rfind("/image/", 0) == 0) return only("GET") ? image(path) : wrongMethod("GET");
        return text(404, "no such page");
    } catch (const UsageError& e) {
        return text(400, e.what());
    } catch (const std::exception& e) {
        return text(500, e.what());
    }
}

HttpResponse PreviewSession::controls() const {
    const auto& info = module_.info();
    refhost::ParamStore defaults(info, layer_.width, layer_.height);
    Json params = Json::array();
    for (const auto& p : info.params) {
        const std::string& option = optionOfIndex_.at(static_cast<size_t>(p.index));
        if (option.empty()) continue;
        Json j{{"index", p.index},     {"option", option},          {"kind", kindName(p.kind)},
               {"name", shownName(p)}, {"default", p.defaultValue}, {"precision", p.precision}};
        if (p.kind == kParamFixedSlider || p.kind == kParamSlider) {
            j["validMin"] = p.validMin;
            j["validMax"] = p.validMax;
            j["sliderMin"] = p.sliderMin;
            j["sliderMax"] = p.sliderMax;
        }
        if (p.kind == kParamPopup) j["choices"] = p.choices;
        if (p.kind == kParamPoint) {
            const auto [x, y] = defaults.pointAt(p.index, 0);
            // The store gives the point within the layer, the page works in the frame: with the
            // layer's corner at 100, 50 a default of 960, 540 is sent as 1060, 590.
            // addCommandOptions adds the same offset when it decides whether a point still has its
            // default.
            j["default"] = Json::array({x + layer_.windows.x, y + layer_.windows.y});
            j["validMin"] = -kPointLimit;
            j["validMax"] = kPointLimit;
        }
        params.push_back(std::move(j));
    }
    return json(
        {{"module", info.name},
         {"layer",  // positions are the frame's: the layer's corner lies at x, y
          {{"width", layer_.width},
           {"height", layer_.height},
           {"x", layer_.windows.x},
           {"y", layer_.windows.y},
           {"name", setup_.input.empty() ? std::string("built-in test card") : setup_.input.filename().string()}}},
         {"params", params},
         {"qualities", {"draft", "high"}},
         {"defaultQuality", "high"},
         {"depths", {"8", "16", "float"}},
         {"defaultDepth", refhost::depthName(layer_.depth)},
         {"proxyDownsample", proxyDownsample()},
         {"frames", setup_.frames ? Json(setup_.frames->numbers) : Json::array()},
         {"saveName", setup_.saveTarget.string()}});
}

HttpResponse PreviewSession::input(const HttpRequest& request) {
    // The frame as it is read, unrendered, for the page's before/after view.
    NameValues query = request.query;
    // takeFrame erases the field it reads, hence the copy of the query; whatever is left over is a
    // setting this answer has no use for.
    const int frameNumber = takeFrame(query);
    if (!query.empty()) throw UsageError(fmt::format("there is no setting named '{}' here", query.front().first));
    HttpResponse r;
    r.contentType = "image/png";
    // The pointer layerAt returns lives until the encoding is done, so the pixels stay valid even
    // if another request replaces the held frame meanwhile.
    r.body = encodePng(*layerAt(frameNumber, layer_.depth));
    return r;
}

HttpResponse PreviewSession::image(std::string_view path) const {
    // "/image/<id>.png": only frames this session rendered, by number.
    std::string_view rest = path.substr(7);
    // Five characters are the least that can hold a digit and ".png". For "/image/42.png" the rest
    // is "42.png", and the loop below turns "42" into 4, then 42.
    if (rest.size() < 5 || rest.substr(rest.size() - 4) != ".png") return text(404, "no such image");
    rest.remove_suffix(4);
    // The largest number of 19 digits is below 2^64, so the id cannot wrap round to that of
    // another frame.
    if (rest.empty() || rest.size() > 19) return text(404, "no such image");
    uint64_t id = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return text(404, "no such image");
        id = id * 10 + static_cast<uint64_t>(c - '0');
    }
    // frame() stored the PNG under this id and sent the page its address. The store is limited in
    // bytes, so an id that was once valid may be gone.
    std::optional<std::string> png = frames_.find(id);
    if (!png) return text(404, "no such image (it may have been replaced by newer frames)");
    HttpResponse r;
    r.contentType = "image/png";
    r.body = std::move(*png);
    return r;
}

}  // namespace vantorelle::preview
