#include "preview/session.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include "renderer/request/control_table.h"
#include "renderer/images/image_file.h"
#include "renderer/images/writer.h"
#include "renderer/formats/still_formats.h"
#include "preview/command_line.h"
#include "preview/page.h"
#include "preview/page_png.h"
#include "renderer/frames/sequence.h"
#include "renderer/job/movie_job.h"
#include "renderer/base/text.h"
#include "renderer/request/request_options.h"
#include "renderer/request/values.h"

namespace vantorelle::preview {
namespace fs = std::filesystem;
using refhost::Depth;
using Json = nlohmann::json;

namespace {

// The page's proxy while something moves: its longer side about 640 pixels,
// at most 1/16 (any downsample the option table allows may be asked for).
constexpr int kMaxProxyDownsample = 16;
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
      layer_(layerOf(layer.width(), layer.height(), layer.depth(), setup_.inputWasHalf, setup_.windows)),
      host_(std::make_unique<refhost::Host>(module, setup_.threads)),
      frames_(setup_.recentFrameBytes) {
    // Each control of the command line paired with its parameter the way the
    // renderer pairs them, so the page and the command line cannot disagree.
    const auto& info = module_.info();
    optionOfIndex_.assign(static_cast<size_t>(std::max(info.numParams, 1)), "");
    for (const auto& control : kControls)
        optionOfIndex_.at(static_cast<size_t>(declaredParam(info, control, control.option).index)) = control.option;
    if (setup_.frames && (setup_.frames->numbers.empty() || !setup_.frames->read))
        throw std::invalid_argument("a preview of frames needs their numbers and a reader");
    ownFrame_ = setup_.frames ? setup_.frames->numbers.front() : 0;
    ownLayer_ = std::make_shared<const refhost::Image>(std::move(layer));
}

PreviewSession::~PreviewSession() = default;

int PreviewSession::proxyDownsample() const {
    const int longer = std::max(layer_.width, layer_.height);
    return std::clamp((longer + kProxyTargetSide - 1) / kProxyTargetSide, 1, kMaxProxyDownsample);
}

int PreviewSession::takeFrame(NameValues& query) const {
    std::optional<int> frame;
    for (auto it = query.begin(); it != query.end();) {
        if (it->first != "frame") {
            ++it;
            continue;
        }
        const std::string origin = fmt::format("frame={}", it->second);
        if (frame) throw UsageError("'frame' is given more than once");
        if (!setup_.frames)
            throw UsageError(fmt::format("{}: the input is a still, it has no frames to choose", origin));
        frame = static_cast<int>(
            parseInteger(it->second, origin, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        const std::vector<int>& numbers = setup_.frames->numbers;
        if (!std::binary_search(numbers.begin(), numbers.end(), *frame))
            throw UsageError(fmt::format("{}: the input has no frame {} (its frames run from {} to {}{})", origin,
                                         *frame, numbers.front(), numbers.back(),
                                         numbers.back() - numbers.front() + 1 == static_cast<int>(numbers.size())
                                             ? ""
                                             : ", with gaps"));
        it = query.erase(it);
    }
    if (!setup_.frames) return 0;
    return frame.value_or(setup_.frames->numbers.front());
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
         {"proxyDownsample", proxyDownsample()},
         {"frames", setup_.frames ? Json(setup_.frames->numbers) : Json::array()},
         {"saveName", setup_.saveTarget.string()}});
}

namespace {

// The command line's options for a frame: only what differs from the
// effect's defaults, then the rows the preview takes.
void addCommandOptions(FrameSettings& s, const refhost::ParamStore& defaults, const ImageWindows& windows,
                       const std::vector<std::string>& optionOfIndex, Depth depth) {
    for (const auto& c : s.controls) {
        const auto& p = defaults.info(c.index);
        const std::string option = "--" + optionOfIndex.at(static_cast<size_t>(c.index));
        switch (c.kind) {
            case kParamPoint: {
                const auto [x, y] = defaults.pointAt(c.index, 0);
                if (c.point.x != x + windows.x || c.point.y != y + windows.y)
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
    // The rows the preview takes, as their values stand (the depth rendered at).
    RenderOptions shown = s.options;
    shown.depth = depth;
    for (const RequestOption& row : requestOptions()) {
        if (!(row.frontEnds & kPreviewQuery) || !row.shown) continue;
        if (std::string text = row.shown(shown); !text.empty())
            s.commandOptions.push_back({fmt::format("--{}", row.name), std::move(text)});
    }
}

}  // namespace

// A query field is a control or a row of the option table that the preview
// takes (renderer/request/request_options.h): its syntax and limits are the
// command line's, and its messages name the field as the query gave it.
FrameSettings PreviewSession::parseFrameSettings(const NameValues& query) const {
    FrameSettings s;
    RenderOptions& o = s.options;
    std::set<std::string> seen;
    for (const auto& [name, value] : query) {
        if (!seen.insert(name).second) throw UsageError(fmt::format("'{}' is given more than once", name));
        const std::string origin = fmt::format("{}={}", name, value);
        if (const RequestOption* option = findRequestOption(name, kPreviewQuery))
            applyRequestOption(*option, o, value, origin);
        else if (findControl(name))
            o.settings.push_back({name, std::nullopt, value, origin});
        else
            throw UsageError(fmt::format("there is no setting named '{}'", name));
    }
    // Motion blur costs a render per sample: the full frame only, never the proxy.
    if (o.motionBlur && o.downsample != 1)
        throw UsageError("motion blur is rendered for the full-resolution frame only (downsample=1)");
    s.controls = resolveSettings(o.settings, module_.info());
    const Depth depth = o.depth.value_or(layer_.depth);
    s.plan = planFrames(o, s.controls, layer_, outputImageFormat(saveTargetFor(depth)));
    addCommandOptions(s, refhost::ParamStore(module_.info(), layer_.width, layer_.height), layer_.windows,
                      optionOfIndex_, depth);
    return s;
}

std::string PreviewSession::commandFor(const FrameSettings& settings, int frame, const fs::path& target) const {
    std::vector<CommandOption> options;
    for (const auto& [name, value] : settings.commandOptions) options.push_back({name, value});
    // The frame's number is its time, on the command line as here: keyframes mean the same frame in both.
    if (setup_.frames) options.push_back({"--frames", std::to_string(frame)});
    if (!setup_.modulePath.empty()) options.push_back({"--module", setup_.modulePath.string()});
    return renderCommand(setup_.input, target, options);
}

fs::path PreviewSession::savedFile(const fs::path& target, int frame) const {
    // Read as the offered command's -o is: a pattern when frames are numbered.
    if (!setup_.frames) return target;
    return parseFramePattern(target.string(), "the name to save as").fileFor(frame);
}

std::shared_ptr<const refhost::Image> PreviewSession::layerAt(int frame, Depth depth) {
    std::lock_guard lock(layersMutex_);
    if (frame != ownFrame_) {
        refhost::Image read = setup_.frames->read(frame);
        if (read.width() != layer_.width || read.height() != layer_.height || read.depth() != layer_.depth)
            throw Failure(fmt::format("frame {} is {}x{} {}, the first frame {}x{} {}", frame, read.width(),
                                      read.height(), depthWord(read.depth()), layer_.width, layer_.height,
                                      depthWord(layer_.depth)));
        // Renders still using the frames they replace keep those alive until they end.
        ownLayer_ = std::make_shared<const refhost::Image>(std::move(read));
        ownFrame_ = frame;
        convertedLayer_.reset();
    }
    if (depth == layer_.depth) return ownLayer_;
    // A render still using the one it replaces keeps that alive until it ends.
    if (!convertedLayer_ || convertedLayer_->depth() != depth)
        convertedLayer_ = std::make_shared<const refhost::Image>(refhost::convertDepth(*ownLayer_, depth));
    return convertedLayer_;
}

std::shared_ptr<const refhost::Image> PreviewSession::proxyFor(const refhost::Image& layer, int frame,
                                                               const refhost::RenderSettings& rs) {
    if (rs.downsampleX == 1 && rs.downsampleY == 1) return nullptr;
    // Under the lock, so that requests arriving together make it once; a
    // render still using the one it replaces keeps that alive until it ends.
    std::lock_guard lock(proxyMutex_);
    if (!proxy_.pixels || proxy_.frame != frame || proxy_.depth != rs.depth || proxy_.downsampleX != rs.downsampleX ||
        proxy_.downsampleY != rs.downsampleY)
        proxy_ = Proxy{frame, rs.depth, rs.downsampleX, rs.downsampleY, host_->prepareLayer(layer, rs)};
    return proxy_.pixels;
}

refhost::RenderResult PreviewSession::render(const FrameSettings& settings, int frame) {
    refhost::ParamStore store(module_.info(), layer_.width, layer_.height);
    applySettings(settings.plan.controls, store);
    const refhost::RenderSettings& rs = settings.plan.render;
    const std::shared_ptr<const refhost::Image> layer = layerAt(frame, rs.depth);
    // Motion blur is for the full-resolution frame only, which needs no proxy.
    refhost::RenderResult result;
    if (settings.plan.motionBlur) {
        result = refhost::renderMotionBlurred(*host_, *layer, store, frame, *settings.plan.motionBlur, rs);
    } else {
        const std::shared_ptr<const refhost::Image> proxy = proxyFor(*layer, frame, rs);
        refhost::RenderSettings withProxy = rs;
        withProxy.preparedLayer = proxy.get();
        result = host_->render(*layer, store, frame, withProxy);
    }
    if (result.code != kErrNone)
        throw Failure(fmt::format("the effect failed to render the frame (code {})", result.code));
    return result;
}

HttpResponse PreviewSession::frame(const HttpRequest& request) {
    NameValues query = request.query;
    const int frameNumber = takeFrame(query);
    const FrameSettings settings = parseFrameSettings(query);
    const auto ticket = gate_.enter();
    std::string png;
    int width = 0, height = 0;
    double renderMs = 0, encodeMs = 0;
    const bool ran = gate_.run(ticket, [&] {
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        const refhost::RenderResult result = render(settings, frameNumber);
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
                 {"frame", frameNumber},
                 {"command", commandFor(settings, frameNumber, saveTargetFor(settings.plan.render.depth))},
                 {"saveName", saveTargetFor(settings.plan.render.depth).string()},
                 {"renderMs", renderMs},
                 {"encodeMs", encodeMs}});
}

namespace {

// Two names of one file: the same after links and ".." are resolved (or,
// for names not on disk yet, as far as they are).
bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    const fs::path ca = fs::weakly_canonical(a, ec), cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

}  // namespace

HttpResponse PreviewSession::save(const HttpRequest& request) {
    NameValues query = request.query;
    const int frameNumber = takeFrame(query);
    // "name": where to save, a relative name beside the input; else the default target.
    std::optional<fs::path> named;
    for (auto it = query.begin(); it != query.end();) {
        if (it->first != "name") {
            ++it;
            continue;
        }
        if (named) throw UsageError("'name' is given more than once");
        if (it->second.empty()) throw UsageError("name=: give the name of the file to save");
        named = fs::path(it->second);
        it = query.erase(it);
    }
    FrameSettings settings = parseFrameSettings(query);
    if (settings.options.downsample != 1) throw UsageError("a saved frame is always rendered at full resolution");
    const fs::path folder = setup_.input.empty() ? setup_.saveTarget.parent_path() : setup_.input.parent_path();
    const fs::path target =
        named ? (named->is_absolute() ? *named : folder / *named) : saveTargetFor(settings.plan.render.depth);
    const fs::path file = savedFile(target, frameNumber);
    // Never over the input: its file, or any of its frames.
    if (!setup_.input.empty()) {
        std::vector<fs::path> inputs;
        if (!setup_.frames || !parseFramePattern(setup_.input.string(), "the input").isSequence) {
            inputs.push_back(setup_.input);
        } else {
            const FramePattern pattern = parseFramePattern(setup_.input.string(), "the input");
            for (const int n : setup_.frames->numbers) inputs.push_back(pattern.fileFor(n));
        }
        for (const fs::path& in : inputs)
            if (sameFile(file, in))
                throw UsageError(fmt::format("'{}' is the input: choose another name", in.string()));
    }
    if (isMovieOutput(file))
        throw UsageError(
            fmt::format("'{}': Save writes the frame as an image; name a still image file", file.string()));
    // The file's format is its name's: the plan is made again for a name of the user's.
    if (named) settings.plan = planFrames(settings.options, settings.controls, layer_, outputImageFormat(file));
    // Saving is never dropped for a newer preview frame: it renders beside
    // them, one Save at a time (each holds a full frame and its area table).
    std::lock_guard oneSave(saveMutex_);
    const refhost::RenderResult result = render(settings, frameNumber);
    const std::string command = commandFor(settings, frameNumber, target);
    WriteRequest write = settings.plan.write;
    const ImageFormat& format = outputImageFormat(file);
    write.attributes =
        outputAttributes(setup_.inputAttributes, format, makeMetadataRequest({}, {}, format, command, 1));
    writeImageAtomic(file, result.output, write);
    return json({{"saved", file.string()}, {"command", command}});
}

HttpResponse PreviewSession::input(const HttpRequest& request) {
    // The frame as it is read, unrendered, for the page's before/after view.
    NameValues query = request.query;
    const int frameNumber = takeFrame(query);
    if (!query.empty()) throw UsageError(fmt::format("there is no setting named '{}' here", query.front().first));
    HttpResponse r;
    r.contentType = "image/png";
    r.body = encodePng(*layerAt(frameNumber, layer_.depth));
    return r;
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
