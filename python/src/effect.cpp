/*
 * Builds render requests from keywords and runs them on one loaded module, for arrays in memory or
 * for files. Array renders plan a single frame and call a host directly, while file renders hand a
 * host to the renderer's own frame schedule. Hosts are created on demand, one per thread count,
 * and shared between calls. The interrupt flag stays set until it is cleared, so later renders
 * stop too.
 */
#include "python/src/effect.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <system_error>

#include "renderer/request/controls.h"
#include "renderer/job/run_frames.h"
#include "renderer/schedule/frame_stats.h"
#include "renderer/schedule/progress.h"
#include "renderer/images/image_file.h"
#include "renderer/formats/still_formats.h"
#include "renderer/module/module_file.h"
#include "renderer/job/movie_job.h"
#include "renderer/job/plan.h"
#include "renderer/base/text.h"
#include "renderer/request/control_table.h"
#include "renderer/request/request_options.h"

namespace vantorelle::python {
namespace fs = std::filesystem;
using refhost::Depth;

namespace {

// An option's name as Python spells it: tile-edges is tile_edges.
std::string keywordName(std::string_view option) {
    std::string name(option);
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

}  // namespace

// Text may later travel as a C string, as in parseRenderCommand, where a null would cut it short.
// The message quotes the part before the null.
void refuseNul(std::string_view text, std::string_view what) {
    if (text.find('\0') != std::string_view::npos)
        throw UsageError(fmt::format("{}: embedded null character in '{}'", what,
                                     std::string_view(text).substr(0, text.find('\0'))));
}

// Works in passes over the tables, so controls are set in table order, then keys, then request
// options, whatever order the keywords came in. Several keys keep their given order.
RenderOptions requestFromKeywords(const Keywords& keywords) {
    RenderOptions o;
    for (const auto& [name, text] : keywords) refuseNul(text, name == "key" ? "keys" : keywordName(name));
    for (const ControlSpec& c : kControls)
        for (const auto& [name, text] : keywords)
            if (name == c.option) o.settings.push_back({c.option, std::nullopt, text, keywordName(c.option)});
    for (const auto& [name, text] : keywords)
        if (name == "key") {
            ControlSetting key = parseKey(text);
            key.origin = fmt::format("keys['{}'][{}]", keywordName(key.control), key.frame.value_or(0));
            o.settings.push_back(std::move(key));
        }
    for (const RequestOption& row : requestOptions())
        for (const auto& [name, text] : keywords)
            if (name == row.name && (row.frontEnds & kPythonKeyword))
                applyRequestOption(row, o, text, keywordName(row.name));
    // The passes above ignore names they do not match, so a misspelt keyword, or an option not
    // offered to Python, is refused here.
    for (const auto& [name, text] : keywords)
        if (name != "key" && !findControl(name) && !findRequestOption(name, kPythonKeyword))
            throw UsageError(fmt::format("there is no keyword named '{}'", name));
    return o;
}

std::string equivalentCommandLine(const Keywords& keywords, const std::string& input, const std::string& output) {
    std::vector<std::string> words{"vantorelle", "render"};
    for (const auto& [name, text] : keywords) words.push_back(fmt::format("--{}={}", name, text));
    words.push_back("--output=" + output);
    if (!input.empty()) words.push_back(input);  // as_operand() gave one that starts with a dash as ./-name
    // Pointers are taken only once `words` is complete, since growing it could move the strings
    // and leave them dangling.
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    return commandLineText(static_cast<int>(argv.size()), argv.data());
}

Effect::Effect(const std::string& module, const fs::path& defaultDir)
    : module_(loadModule(locateModule(module, defaultDir))), defaultDir_(defaultDir) {}

// The host sits behind a pointer, so the reference returned stays good when another thread count
// is added after the lock is released.
refhost::Host& Effect::host(int threads) {
    std::lock_guard lock(hostsMutex_);
    auto& slot = hosts_[threads];
    if (!slot) {
        slot = std::make_unique<refhost::Host>(*module_, threads);
        if (interrupted_) slot->interrupt();
    }
    return *slot;
}

// Takes the lock that host() takes, so a host is either in the map and told here, or made later
// and sees the flag.
void Effect::interrupt() {
    std::lock_guard lock(hostsMutex_);
    interrupted_ = true;
    for (auto& [threads, h] : hosts_) h->interrupt();
}

// Call it once the interrupted work has ended, as whileInterruptible does; cleared sooner, a
// render still running could miss the interrupt.
void Effect::clearInterrupt() {
    std::lock_guard lock(hostsMutex_);
    interrupted_ = false;
    for (auto& [threads, h] : hosts_) h->clearInterrupt();
}

void Effect::checkCode(const refhost::RenderResult& result, int frame) {
    if (result.code == kErrNone) return;
    // Once an interrupt is set, any code but kErrNone is reported as the interrupt, even if the
    // effect gave some other error.
    if (interrupted_ || result.code == kErrInterruptCancel) throw Interrupted();
    throw EffectFailure(fmt::format("frame {}: the effect failed with error code {}{}", frame, result.code,
                                    codeMeaning(result.code)),
                        result.code);
}

namespace {

Layer arrayLayer(const StridedPixels& in) { return layerOf(in.width, in.height, in.depth); }

// Rounds up, so a partial last block still gets a pixel: 1921 by 2 is (1921 + 1) / 2 = 961. d must
// be at least 1.
int ceilDiv(int v, int d) { return (v + d - 1) / d; }

}  // namespace

Effect::Size Effect::resultSize(const StridedPixels& in, const RenderOptions& o) const {
    checkAgainstLayer(o, arrayLayer(in));
    return {ceilDiv(in.width, o.downsample), ceilDiv(in.height, o.downsample)};
}

// Pixels of `out` beyond the effect's output rectangle are not touched, so the caller clears the
// array first. `out` must have the depth of `in`, to which the result is converted back.
void Effect::renderArray(const StridedPixels& in, const RenderOptions& o, int frame, const StridedPixels& out) {
    const Layer layer = arrayLayer(in);
    checkAgainstLayer(o, layer);
    // No file is written here; planFrames takes an output format, but only the plan's controls and
    // render settings are used.
    const FramePlan plan = planFrames(o, resolveSettings(o.settings, info()), layer, *formatNamed("png"));
    refhost::ParamStore params(info(), in.width, in.height);
    applySettings(plan.controls, params);

    const refhost::Image source = imageFromPixels(in);
    refhost::RenderResult result = host(o.threads).render(source, params, frame, plan.render);
    checkCode(result, frame);
    const refhost::Image back =
        result.output.depth() == in.depth ? std::move(result.output) : refhost::convertDepth(result.output, in.depth);
    pixelsFromImage(back, result.outputRect.left, result.outputRect.top, out);
}

FilesWritten Effect::renderFiles(RenderOptions o, const std::optional<std::vector<int>>& frames) {
    refuseNul(o.input, "input");
    refuseNul(o.output, "output");
    // Plans with the module already loaded, so that the plan and the host work from the same one.
    o.modulePath = module_->path().string();
    if (frames) {
        // An empty list means no frames, while an absent one keeps the frames in `o`.
        if (frames->empty()) return {};
        FrameList list;
        for (const int frame : *frames) {
            if (frame < kMinFrameNumber || frame > kMaxFrameNumber)
                throw UsageError(
                    fmt::format("frames: {} is outside {} to {}", frame, kMinFrameNumber, kMaxFrameNumber));
            list.addFrame(frame);
        }
        o.frames = list;
    }
    // The renderer's own plan and frame schedule: reading, metadata, colour,
    // passes, missing frames and the atomic writer are the command line's.
    RenderPlan plan = makeRenderPlan(o, defaultDir_, &interrupted_);
    refhost::ParamStore params(plan.module->info(), plan.layer.width, plan.layer.height);
    applySettings(plan.frame.controls, params);
    Progress progress(ProgressMode::None, plan.frames.count(), stderr);
    FrameStats stats(false, stderr, FrameStats::Clock::now());
    FramesOutcome outcome = renderFrames(plan, host(o.threads), params, progress, stats, &interrupted_);
    // Checked before errors, so a frame that failed because of the interrupt is not reported as a
    // failure.
    if (outcome.interrupted || interrupted_) throw Interrupted();
    if (outcome.firstError) {
        if (outcome.moduleCode) throw EffectFailure(*outcome.firstError, *outcome.moduleCode);
        throw Failure(*outcome.firstError);
    }
    if (plan.movieOutput) plan.movieOutput->finish(&interrupted_);
    FilesWritten result;
    result.notes = plan.notes;
    result.notes.insert(result.notes.end(), plan.frame.warnings.begin(), plan.frame.warnings.end());
    // In the list's order (frames finish in any order when several are in flight).
    std::multimap<int, double> seconds;
    for (const auto& w : outcome.written) seconds.emplace(w.frame, w.seconds);
    std::vector<FrameWritten>& written = result.frames;
    // A frame listed twice can have two entries, and each listing uses one up: for 5, 3, 5 the
    // second 5 takes the time the first left. Frames without an entry were not written and are
    // left out.
    for (int i = 0; i < plan.frames.count(); ++i) {
        const int frame = plan.frames.frameAt(i);
        const auto found = seconds.find(frame);
        if (found == seconds.end()) continue;
        written.push_back({frame, plan.output.fileFor(frame), found->second});
        seconds.erase(found);
    }
    return result;
}

// Makes the plan renderFiles would make but renders nothing, so a caller learns the frames, size
// and map paths beforehand.
FilesPlanned Effect::planFiles(RenderOptions o) {
    if (isMovieOutput(o.output))
        throw UsageError(
            fmt::format("-o {}: a movie output is opened as it is planned; it is not planned alone", o.output));
    o.modulePath = module_->path().string();
    const RenderPlan plan = makeRenderPlan(o, defaultDir_, &interrupted_);
    FilesPlanned planned;
    for (int i = 0; i < plan.frames.count(); ++i) planned.frames.push_back(plan.frames.frameAt(i));
    planned.notes = plan.notes;
    planned.notes.insert(planned.notes.end(), plan.frame.warnings.begin(), plan.frame.warnings.end());
    if (plan.writeImage) planned.output = plan.output.path;
    renderedSize(o, plan.layer, planned.width, planned.height);
    if (plan.maps && plan.maps->stMap) planned.stMap = plan.maps->stMap->path;
    if (plan.maps && plan.maps->uvOffset) planned.uvOffset = plan.maps->uvOffset->path;
    return planned;
}

}  // namespace vantorelle::python
