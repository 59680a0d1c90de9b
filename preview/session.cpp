#include "preview/session.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <set>

#include "renderer/request/control_table.h"
#include "renderer/images/imageio.h"
#include "preview/command_line.h"
#include "preview/page.h"
#include "preview/page_png.h"
#include "renderer/base/text.h"
#include "renderer/request/values.h"

namespace vantorelle::preview {
namespace fs = std::filesystem;
using refhost::Depth;
using Json = nlohmann::json;

namespace {

constexpr int kMaxDownsample = 16;
constexpr int kProxyTargetSide = 640;

HttpResponse text(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    if (!r.body.empty() && r.body.back() != '\n') r.body += '\n';
    return r;
}

HttpResponse json(const Json& value) {
    HttpResponse r;
    r.contentType = "application/json";
    r.body = value.dump();
    return r;
}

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

std::string depthWord(Depth d) { return refhost::depthName(d); }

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

bool isLoopbackHost(std::string_view host, int port) {
    std::string_view name = host, portText;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(1, close - 1);
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
            if (portText.empty()) return false;
        }
        if (name != "::1") return false;
    } else {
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
    if (portText.size() > 5) return false;
    int value = 0;
    for (char c : portText) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value == port;
}

PreviewSession::PreviewSession(const refhost::Module& module, refhost::Image layer, SessionSetup setup)
    : module_(module),
      setup_(std::move(setup)),
      layer_{layer.width(), layer.height(), layer.depth(), setup_.inputWasHalf,
             setup_.windows.value_or(plainWindows(layer.width(), layer.height())), InputChannels{}, std::string()},
      host_(std::make_unique<refhost::Host>(module, setup_.threads)),
      frames_(setup_.recentFrameBytes) {
    // Each control of the command line paired with its parameter the way the
    // renderer pairs them, so the page and the command line cannot disagree.
    const auto& info = module_.info();
    optionOfIndex_.assign(static_cast<size_t>(std::max(info.numParams, 1)), "");
    for (const auto& control : kControls)
        optionOfIndex_.at(static_cast<size_t>(declaredParam(info, control, control.option).index)) = control.option;
    ownLayer_ = std::make_shared<const refhost::Image>(std::move(layer));
}

PreviewSession::~PreviewSession() = default;

int PreviewSession::proxyDownsample() const {
    const int longer = std::max(layer_.width, layer_.height);
    return std::clamp((longer + kProxyTargetSide - 1) / kProxyTargetSide, 1, kMaxDownsample);
}

fs::path PreviewSession::saveTargetFor(Depth depth) const {
    fs::path target = setup_.saveTarget;
    target.replace_extension(depth == Depth::F32 ? ".exr" : ".png");
    return target;
}

HttpResponse PreviewSession::handle(const HttpRequest& request) {
    HttpResponse response = route(request);
    // Nothing here is worth caching, nothing may be framed by or fetched for another site.
    response.headers.push_back({"Cache-Control", "no-store"});
    response.headers.push_back({"X-Content-Type-Options", "nosniff"});
    response.headers.push_back({"X-Frame-Options", "DENY"});
    response.headers.push_back({"Referrer-Policy", "no-referrer"});
    response.headers.push_back(
        {"Content-Security-Policy", "default-src 'self'; img-src 'self' blob:; frame-ancestors 'none'"});
    return response;
}

HttpResponse PreviewSession::route(const HttpRequest& request) {
    int hostCount = 0;
    const auto host = header(request.headers, "Host", &hostCount);
    if (!host || hostCount != 1 || !isLoopbackHost(*host, setup_.port))
        return text(403, "this preview answers only requests addressed to localhost, 127.0.0.1 or [::1] on its own port");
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
        const std::string_view type = file.ends_with(".html") ? "text/html; charset=utf-8"
                                      : file.ends_with(".js") ? "text/javascript; charset=utf-8"
                                                              : "text/css; charset=utf-8";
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
        Json j{{"index", p.index},         {"option", option},
               {"kind", kindName(p.kind)}, {"name", shownName(p)},
               {"default", p.defaultValue}, {"precision", p.precision}};
        if (p.kind == kParamFixedSlider || p.kind == kParamSlider) {
            j["validMin"] = p.validMin;
            j["validMax"] = p.validMax;
            j["sliderMin"] = p.sliderMin;
            j["sliderMax"] = p.sliderMax;
        }
        if (p.kind == kParamPopup) j["choices"] = p.choices;
        if (p.kind == kParamPoint) {
            const auto [x, y] = defaults.pointAt(p.index, 0);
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
         {"defaultDepth", depthWord(layer_.depth)},
         {"proxyDownsample", proxyDownsample()}});
}

FrameSettings PreviewSession::parseFrameSettings(const NameValues& query) const {
    FrameSettings s;
    RenderOptions& o = s.options;
    std::set<std::string> seen;
    for (const auto& [name, value] : query) {
        if (!seen.insert(name).second) throw UsageError(fmt::format("'{}' is given more than once", name));
        const std::string origin = fmt::format("{}={}", name, value);
        if (name == "quality") {
            o.highQuality = parseHighQuality(value, origin);
        } else if (name == "depth") {
            o.depth = parseDepth(value, origin);
        } else if (name == "downsample") {
            o.downsample = static_cast<int>(parseInteger(value, origin, 1, kMaxDownsample));
        } else if (name == "motion-blur") {
            o.motionBlur = static_cast<int>(parseInteger(value, origin, 1, kMaxMotionSamples));
        } else if (name == "shutter") {
            o.shutterHundredths = parseShutterAngle(value, origin);
        } else if (findControl(name)) {
            o.settings.push_back({name, std::nullopt, value, origin});
        } else {
            throw UsageError(fmt::format("there is no setting named '{}'", name));
        }
    }
    // Motion blur costs a render per sample: the full frame only, never the proxy.
    if (o.motionBlur && o.downsample != 1)
        throw UsageError("motion blur is rendered for the full-resolution frame only (downsample=1)");
    s.controls = resolveSettings(o.settings, module_.info());
    const Depth depth = o.depth.value_or(layer_.depth);
    s.plan = planFrames(o, s.controls, layer_, outputFormatFor(saveTargetFor(depth)));

    // The command line names only what differs from the effect's defaults.
    refhost::ParamStore defaults(module_.info(), layer_.width, layer_.height);
    for (const auto& c : s.controls) {
        const auto& p = defaults.info(c.index);
        const std::string option = "--" + optionOfIndex_.at(static_cast<size_t>(c.index));
        switch (c.kind) {
            case kParamPoint: {
                const auto [x, y] = defaults.pointAt(c.index, 0);
                if (c.point.x != x + layer_.windows.x || c.point.y != y + layer_.windows.y)
                    s.commandOptions.push_back({option, fmt::format("{},{}", c.point.x, c.point.y)});
                break;
            }
            case kParamCheckbox:
                if (c.value != p.defaultValue) s.commandOptions.push_back({option, c.value != 0 ? "on" : "off"});
                break;
            case kParamPopup:
                if (c.value != p.defaultValue)
                    s.commandOptions.push_back({option, toLower(p.choices.at(static_cast<size_t>(c.value) - 1))});
                break;
            default:
                if (c.value != p.defaultValue) s.commandOptions.push_back({option, fmt::format("{}", c.value)});
        }
    }
    s.commandOptions.push_back({"--quality", o.highQuality ? "high" : "draft"});
    s.commandOptions.push_back({"--depth", depthWord(depth)});
    if (o.motionBlur) {
        s.commandOptions.push_back({"--motion-blur", std::to_string(o.motionBlur)});
        if (o.shutterHundredths)
            s.commandOptions.push_back({"--shutter", fmt::format("{}", *o.shutterHundredths / 100.0)});
    }
    return s;
}

std::string PreviewSession::commandFor(const FrameSettings& settings) const {
    std::vector<CommandOption> options;
    for (const auto& [name, value] : settings.commandOptions) options.push_back({name, value});
    if (!setup_.modulePath.empty()) options.push_back({"--module", setup_.modulePath.string()});
    return renderCommand(setup_.input, saveTargetFor(settings.plan.render.depth), options);
}

std::shared_ptr<const refhost::Image> PreviewSession::layerAt(Depth depth) {
    std::lock_guard lock(layersMutex_);
    if (depth == layer_.depth) return ownLayer_;
    // A render still using the one it replaces keeps that alive until it ends.
    if (!convertedLayer_ || convertedLayer_->depth() != depth)
        convertedLayer_ = std::make_shared<const refhost::Image>(refhost::convertDepth(*ownLayer_, depth));
    return convertedLayer_;
}

std::shared_ptr<const refhost::Image> PreviewSession::proxyFor(const refhost::Image& layer,
                                                               const refhost::RenderSettings& rs) {
    if (rs.downsampleX == 1 && rs.downsampleY == 1) return nullptr;
    // Under the lock, so that requests arriving together make it once; a
    // render still using the one it replaces keeps that alive until it ends.
    std::lock_guard lock(proxyMutex_);
    if (!proxy_.pixels || proxy_.depth != rs.depth || proxy_.downsampleX != rs.downsampleX ||
        proxy_.downsampleY != rs.downsampleY)
        proxy_ = Proxy{rs.depth, rs.downsampleX, rs.downsampleY, host_->prepareLayer(layer, rs)};
    return proxy_.pixels;
}

refhost::RenderResult PreviewSession::render(const FrameSettings& settings) {
    refhost::ParamStore store(module_.info(), layer_.width, layer_.height);
    applySettings(settings.plan.controls, store);
    const refhost::RenderSettings& rs = settings.plan.render;
    const std::shared_ptr<const refhost::Image> layer = layerAt(rs.depth);
    // Motion blur is for the full-resolution frame only, which needs no proxy.
    refhost::RenderResult result;
    if (settings.plan.motionBlur) {
        result = refhost::renderMotionBlurred(*host_, *layer, store, 0, *settings.plan.motionBlur, rs);
    } else {
        const std::shared_ptr<const refhost::Image> proxy = proxyFor(*layer, rs);
        refhost::RenderSettings withProxy = rs;
        withProxy.preparedLayer = proxy.get();
        result = host_->render(*layer, store, 0, withProxy);
    }
    if (result.code != kErrNone)
        throw Failure(fmt::format("the effect failed to render the frame (code {})", result.code));
    return result;
}

HttpResponse PreviewSession::frame(const HttpRequest& request) {
    const FrameSettings settings = parseFrameSettings(request.query);
    const auto ticket = gate_.enter();
    std::string png;
    int width = 0, height = 0;
    double renderMs = 0, encodeMs = 0;
    const bool ran = gate_.run(ticket, [&] {
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        const refhost::RenderResult result = render(settings);
        const auto t1 = Clock::now();
        png = encodePng(result.output);
        const auto t2 = Clock::now();
        width = result.output.width();
        height = result.output.height();
        renderMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
        encodeMs = std::chrono::duration<double, std::milli>(t2 - t1).count();
    });
    if (!ran) return text(409, "superseded by a newer request");

    const uint64_t id = frames_.add(std::move(png));
    return json({{"image", fmt::format("/image/{}.png", id)},
                 {"width", width},
                 {"height", height},
                 {"downsample", settings.options.downsample},
                 {"command", commandFor(settings)},
                 {"renderMs", renderMs},
                 {"encodeMs", encodeMs}});
}

HttpResponse PreviewSession::save(const HttpRequest& request) {
    FrameSettings settings = parseFrameSettings(request.query);
    if (settings.options.downsample != 1) throw UsageError("a saved frame is always rendered at full resolution");
    // Saving is never dropped for a newer preview frame: it renders beside
    // them, one Save at a time (each holds a full frame and its area table).
    std::lock_guard oneSave(saveMutex_);
    const refhost::RenderResult result = render(settings);
    const fs::path target = saveTargetFor(settings.plan.render.depth);
    WriteRequest write = settings.plan.write;
    const ImageFormat& format = outputImageFormat(target);
    write.attributes = outputAttributes(setup_.inputAttributes, format,
                                        makeMetadataRequest({}, {}, format, commandFor(settings), 1));
    writeImageAtomic(target, result.output, write);
    return json({{"saved", target.string()}, {"command", commandFor(settings)}});
}

HttpResponse PreviewSession::image(std::string_view path) const {
    // "/image/<id>.png": only frames this session rendered, by number.
    std::string_view rest = path.substr(7);
    if (rest.size() < 5 || rest.substr(rest.size() - 4) != ".png") return text(404, "no such image");
    rest.remove_suffix(4);
    if (rest.empty() || rest.size() > 19) return text(404, "no such image");
    uint64_t id = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return text(404, "no such image");
        id = id * 10 + static_cast<uint64_t>(c - '0');
    }
    std::optional<std::string> png = frames_.find(id);
    if (!png) return text(404, "no such image (it may have been replaced by newer frames)");
    HttpResponse r;
    r.contentType = "image/png";
    r.body = std::move(*png);
    return r;
}

}  // namespace vantorelle::preview
