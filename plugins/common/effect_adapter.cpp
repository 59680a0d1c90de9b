/*
 * Finds and loads the effect module for a host plug-in, then renders whole RGBA frames through it.
 * Effect::open walks the paths from moduleCandidates and turns a failure into a stored error text
 * instead of an exception. Both render overloads go through renderFrame, which copies the frame
 * into an alpha-first image, fills a parameter store from Settings, runs the host and copies the
 * result back. Settings values and the effect's controls are matched by position, so both must
 * keep the order of kControls.
 */
#include "plugins/common/effect_adapter.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "renderer/base/errors.h"
#include "renderer/request/controls.h"
#include "renderer/module/module_file.h"

namespace vantorelle::plugins {
namespace fs = std::filesystem;

// The ".." parts are collapsed as text, without touching the disk, so a path can be built through
// folders that do not exist.
std::vector<fs::path> moduleCandidates(const fs::path& pluginDir) {
    const fs::path dirs[] = {pluginDir, pluginDir / ".." / "vantorelle", pluginDir / ".." / ".." / "vantorelle",
                             pluginDir / ".." / ".." / "bin", pluginDir / ".." / ".." / ".." / "bin"};
    std::vector<fs::path> paths;
    for (const auto& d : dirs) paths.push_back((d / kModuleFileName).lexically_normal());
    return paths;
}

// Symbolic links are resolved first, so a plug-in linked into another folder is searched from
// where its real file lies. If that fails, the loader's own name for the file is used; an address
// in no loaded object gives an empty path.
fs::path folderOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    fs::path file = fs::canonical(info.dli_fname, ec);
    if (ec) file = info.dli_fname;
    return file.parent_path();
}

std::shared_ptr<const Effect> Effect::open(const fs::path& pluginDir) {
    auto effect = std::make_shared<Effect>();
    const std::vector<fs::path> candidates = moduleCandidates(pluginDir);
    std::optional<fs::path> found;
    for (const auto& c : candidates) {
        // With an error code, a folder that cannot be read counts as a miss and the search goes
        // on.
        std::error_code ec;
        if (fs::exists(c, ec)) {
            found = c;
            break;
        }
    }
    if (!found) {
        std::string where;
        for (const auto& c : candidates) where += (where.empty() ? "" : ", ") + c.string();
        effect->error_ = "cannot load the module: no " + std::string(kModuleFileName) + " in " + where;
        return effect;
    }
    try {
        auto module = loadModule(locateModule(found->string(), {}));
        std::vector<Control> controls;
        for (const auto& spec : kControls)
            controls.push_back({&spec, declaredParam(module->info(), spec, "a plug-in")});
        // The members are set only after every control has been matched. An exception before this
        // point leaves module_ null and controls() empty, which is what ok() relies on.
        effect->controls_ = std::move(controls);
        effect->module_ = std::move(module);
    } catch (const std::exception& e) {
        effect->error_ = e.what();
        // The path is added only when the message does not already name it.
        if (effect->error_.find(found->string()) == std::string::npos)
            effect->error_ = "the module '" + found->string() + "': " + effect->error_;
    }
    return effect;
}

Settings defaultSettings(const Effect& effect) {
    Settings s;
    s.values.resize(std::size(kControls));
    // controls() is empty when the module failed to load, so the values keep their zeros but still
    // number one per control.
    for (size_t i = 0; i < effect.controls().size(); ++i) {
        const refhost::ParamInfo& p = effect.controls()[i].param;
        s.values[i].value = p.defaultValue;
        s.values[i].x = p.defaultXPercent / 100.0;
        s.values[i].y = p.defaultYPercent / 100.0;
    }
    return s;
}

refhost::FrameTime hostTime(double seconds) {
    constexpr uint32_t kScale = 1000;
    // Clamping to about 2147483.647 seconds before scaling keeps the rounded milliseconds within
    // int32_t. For example 1.5 s becomes 1500 over 1000, while NaN and infinities become 0.
    const double limit = static_cast<double>(INT32_MAX) / kScale;
    const double t = std::isfinite(seconds) ? std::clamp(seconds, -limit, limit) : 0.0;
    return refhost::FrameTime{static_cast<int32_t>(std::llround(t * kScale)), kScale};
}

FrameRenderer::FrameRenderer(std::shared_ptr<const Effect> effect, int threads)
    : effect_(std::move(effect)), threads_(threads) {}

FrameRenderer::~FrameRenderer() = default;

namespace {

// Ties a channel type to its host pixel and depth. The primary template has no body, so any other
// channel type fails to compile.
template <class T> struct Depths;
template <> struct Depths<uint8_t> {
    using Pixel = Pixel8;
    static constexpr refhost::Depth kDepth = refhost::Depth::U8;
};
template <> struct Depths<float> {
    using Pixel = PixelFloat;
    static constexpr refhost::Depth kDepth = refhost::Depth::F32;
};

}  // namespace

template <class T>
std::string FrameRenderer::renderFrame(const RgbaFrame<const T>& in, T* out, double seconds, const Settings& settings) {
    using P = typename Depths<T>::Pixel;
    const size_t count = static_cast<size_t>(in.width) * static_cast<size_t>(in.height) * 4;
    auto passThrough = [&](std::string why) {
        if (out != in.pixels) std::memmove(out, in.pixels, count * sizeof(T));
        return why;
    };
    if (!effect_->ok()) return passThrough(effect_->error());
    if (in.width <= 0 || in.height <= 0) return passThrough("the frame is empty");
    try {
        // Made once and kept for later frames. If construction throws, host_ stays null and the
        // next frame tries again.
        if (!host_) host_ = std::make_unique<refhost::Host>(effect_->module(), threads_);
        refhost::Image layer(Depths<T>::kDepth, in.width, in.height);
        for (int y = 0; y < in.height; ++y) {
            const T* s = in.pixels + static_cast<size_t>(y) * in.width * 4;
            P* d = layer.row<P>(y);
            // RGBA in, alpha first for the host. This copy also lets `out` be the same buffer as
            // `in`.
            for (int x = 0; x < in.width; ++x, s += 4) d[x] = P{s[3], s[0], s[1], s[2]};
        }
        refhost::ParamStore store(effect_->module().info(), in.width, in.height);
        const auto& controls = effect_->controls();
        // The shorter list ends the loop; controls without a setting keep what the store started
        // with.
        for (size_t i = 0; i < controls.size() && i < settings.values.size(); ++i) {
            const ControlValue& v = settings.values[i];
            const refhost::ParamInfo& p = controls[i].param;
            if (p.kind == kParamPoint) {
                // A fraction becomes pixels: 0.5 on a 1920-wide frame is 960.
                const double px = std::clamp(v.x * in.width, -kPointLimit, kPointLimit);
                const double py = std::clamp(v.y * in.height, -kPointLimit, kPointLimit);
                store.setPoint(p.index, px, py);
            } else {
                store.set(p.index, v.value);
            }
        }
        refhost::RenderSettings rs;
        rs.depth = Depths<T>::kDepth;
        rs.quality = settings.highQuality ? kQualityHigh : kQualityLow;
        refhost::RenderResult result = host_->render(layer, store, hostTime(seconds), rs);
        if (result.code != kErrNone)
            return passThrough("the module refused the frame (error " + std::to_string(result.code) + ")");
        const refhost::Image& o = result.output;
        const Rect& r = result.outputRect;
        // Checked before the first write to `out`, because the copy below uses the rectangle for
        // position and the image for bounds.
        if (o.width() != r.right - r.left || o.height() != r.bottom - r.top)
            return passThrough("the module's output does not match its rectangle");
        for (int y = 0; y < in.height; ++y) {
            T* d = out + static_cast<size_t>(y) * in.width * 4;
            // Frame coordinates become image coordinates by subtracting the rectangle's corner.
            // With r.left at -10, frame column 0 reads image column 10; with r.left at 5, it gives
            // -5 and is written as transparent.
            const int oy = y - r.top;
            for (int x = 0; x < in.width; ++x, d += 4) {
                const int ox = x - r.left;
                if (oy < 0 || oy >= o.height() || ox < 0 || ox >= o.width()) {
                    d[0] = d[1] = d[2] = d[3] = T{0};  // outside what the module rendered: transparent
                    continue;
                }
                const P& px = o.row<P>(oy)[ox];
                d[0] = px.red, d[1] = px.green, d[2] = px.blue, d[3] = px.alpha;
            }
        }
        return {};
    } catch (const std::exception& e) {
        return passThrough(e.what());
    }
}

// The two overloads instantiate renderFrame here, where its body is visible; a new channel type
// needs its own overload and a Depths entry.
std::string FrameRenderer::render(const RgbaFrame<const uint8_t>& in, uint8_t* out, double seconds,
                                  const Settings& settings) {
    return renderFrame(in, out, seconds, settings);
}

std::string FrameRenderer::render(const RgbaFrame<const float>& in, float* out, double seconds,
                                  const Settings& settings) {
    return renderFrame(in, out, seconds, settings);
}

}  // namespace vantorelle::plugins
