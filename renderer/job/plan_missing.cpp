// The frames of a sequence not on disk, as --missing asks (a step of
// makeRenderPlan, plan.h).
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "renderer/base/errors.h"
#include "renderer/job/plan.h"

namespace vantorelle {
namespace fs = std::filesystem;
namespace {

// The nearest frame on disk before `frame`, else the nearest after it.
std::optional<int> frameToHold(const std::vector<int>& onDisk, int frame) {
    const auto after = std::upper_bound(onDisk.begin(), onDisk.end(), frame);
    if (after != onDisk.begin()) return *std::prev(after);
    if (after != onDisk.end()) return *after;
    return std::nullopt;
}

// --missing skip: the frames asked for that are on disk, found in the
// folder's listing, so that a long list of few frames costs with the frames
// on disk; each run of missing frames is said once.
void skipMissingFrames(RenderPlan& plan) {
    const std::vector<int> onDisk = framesOnDisk(plan.input);  // ascending
    FrameList kept;
    auto skipped = [&](const FrameRange& r, int from, int to) {
        if (from == to) {
            const int frame = r.frameAt(from);
            plan.notes.push_back(
                fmt::format("frame {} is missing ('{}'): skipped, no output", frame, plan.input.fileFor(frame)));
            return;
        }
        const std::string step = r.step == 1 || r.step == -1 ? "" : fmt::format("x{}", std::abs(r.step));
        plan.notes.push_back(fmt::format("frames {}-{}{} are missing ('{}'): skipped, no output", r.frameAt(from),
                                         r.frameAt(to), step, plan.input.path));
    };
    for (const FrameRange& r : plan.frames.ranges()) {
        const auto lo = std::lower_bound(onDisk.begin(), onDisk.end(), std::min(r.first, r.last));
        const auto hi = std::upper_bound(onDisk.begin(), onDisk.end(), std::max(r.first, r.last));
        std::vector<int> present;  // the range's frames on disk, as its indices, in its order
        for (auto it = lo; it != hi; ++it)
            if ((*it - r.first) % r.step == 0) present.push_back((*it - r.first) / r.step);
        if (r.step < 0) std::reverse(present.begin(), present.end());
        int next = 0;  // the index of the range's next frame
        for (const int i : present) {
            if (i > next) skipped(r, next, i - 1);
            kept.addFrame(r.frameAt(i));
            next = i + 1;
        }
        if (next < r.count()) skipped(r, next, r.count() - 1);
    }
    if (kept.empty())
        throw Failure(
            fmt::format("every frame asked for of the sequence '{}' is missing; nothing to render", plan.input.path));
    plan.frames = std::move(kept);
}

}  // namespace

// Frames of the sequence that are not on disk, as --missing asks: refused
// (as always, before anything is written), skipped, held or rendered black.
void resolveMissingFrames(const RenderOptions& o, RenderPlan& plan) {
    if (!plan.input.isSequence) return;
    if (o.missing == MissingFrames::Skip) return skipMissingFrames(plan);
    std::optional<std::vector<int>> onDisk;  // listed once, at the first missing frame
    for (int i = 0; i < plan.frames.count(); ++i) {
        const int frame = plan.frames.frameAt(i);
        const std::string file = plan.input.fileFor(frame);
        std::error_code ec;
        if (fs::exists(file, ec)) continue;
        if (!onDisk) onDisk = framesOnDisk(plan.input);
        switch (o.missing) {
            case MissingFrames::Error:
            case MissingFrames::Skip:
                throw Failure(fmt::format("frame {} of the sequence is missing: '{}'", frame, file));
            case MissingFrames::Hold: {
                const std::optional<int> held = frameToHold(*onDisk, frame);
                if (!held)
                    throw Failure(
                        fmt::format("frame {} is missing ('{}'), and no frame of the sequence '{}' is on "
                                    "disk to hold in its place",
                                    frame, file, plan.input.path));
                plan.standIns[frame] = held;
                plan.notes.push_back(fmt::format("frame {} is missing ('{}'): holding frame {}", frame, file, *held));
                break;
            }
            case MissingFrames::Black:
                if (onDisk->empty())
                    throw Failure(
                        fmt::format("frame {} is missing ('{}'), and no frame of the sequence '{}' is on "
                                    "disk to give a black frame its size",
                                    frame, file, plan.input.path));
                plan.standIns[frame] = std::nullopt;
                plan.notes.push_back(fmt::format("frame {} is missing ('{}'): transparent black", frame, file));
                break;
        }
    }
}

}  // namespace vantorelle
