// The frames the session renders: a request's settings read as the command
// line reads its options, the input's layer at the depth asked for, the
// render, and the command line that renders the same frame.
#include "preview/session.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <set>

#include "renderer/request/control_table.h"
#include "renderer/formats/still_formats.h"
#include "preview/command_line.h"
#include "preview/page_png.h"
#include "preview/responses.h"
#include "renderer/base/text.h"
#include "renderer/request/request_options.h"
#include "renderer/request/values.h"

namespace vantorelle::preview {
namespace fs = std::filesystem;
using refhost::Depth;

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

std::shared_ptr<const refhost::Image> PreviewSession::layerAt(int frame, Depth depth) {
    std::lock_guard lock(layersMutex_);
    if (frame != ownFrame_) {
        refhost::Image read = setup_.frames->read(frame);
        if (read.width() != layer_.width || read.height() != layer_.height || read.depth() != layer_.depth)
            throw Failure(fmt::format("frame {} is {}x{} {}, the first frame {}x{} {}", frame, read.width(),
                                      read.height(), refhost::depthName(read.depth()), layer_.width, layer_.height,
                                      refhost::depthName(layer_.depth)));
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

}  // namespace vantorelle::preview
