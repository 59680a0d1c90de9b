// The outputs checked against the inputs and the disk before anything is
// rendered (steps of makeRenderPlan, plan.h).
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

// Every output file against every input file (the still or movie, each
// frame of a sequence on disk), as the system resolves them (links, `..`):
// an output that is an input would replace it. Only a file that exists can
// be an input.
void checkOutputsAreNotInputs(const RenderOptions& o, const RenderPlan& plan) {
    if (o.overwriteInput || plan.input.path.empty()) return;
    std::map<fs::path, std::string> inputs;  // resolved -> as named
    auto addInput = [&](const std::string& name) {
        std::error_code ec;
        fs::path real = fs::canonical(name, ec);
        if (!ec) inputs.emplace(std::move(real), name);
    };
    if (plan.input.isSequence)
        for (const int frame : framesOnDisk(plan.input)) addInput(plan.input.fileFor(frame));
    else
        addInput(plan.input.path);
    if (inputs.empty()) return;
    for (const PlannedOutput& output : plannedOutputs(plan)) {
        auto check = [&](const std::string& name) {
            std::error_code ec;
            const fs::path real = fs::canonical(name, ec);
            if (ec) return;
            if (auto found = inputs.find(real); found != inputs.end())
                throw UsageError(
                    fmt::format("{}: '{}' is the input '{}' (the same file), which writing it would "
                                "replace; name another output, or give --overwrite-input",
                                output.option, name, found->second));
        };
        if (!output.pattern.isSequence) {
            check(output.pattern.path);
            continue;
        }
        for (const FrameRange& r : plan.frames.ranges())
            for (int i = 0; i < r.count(); ++i) check(output.pattern.fileFor(r.frameAt(i)));
    }
}

// --no-clobber: no output file may exist, checked before anything is rendered.
void checkNoClobber(const RenderOptions& o, const RenderPlan& plan) {
    if (!o.noClobber) return;
    for (const PlannedOutput& output : plannedOutputs(plan)) {
        auto check = [&](const std::string& name) {
            std::error_code ec;
            if (fs::symlink_status(name, ec).type() != fs::file_type::not_found && !ec)
                throw Failure(
                    fmt::format("{}: '{}' exists, and --no-clobber keeps every existing file; nothing "
                                "was rendered",
                                output.option, name));
        };
        if (!output.pattern.isSequence) {
            check(output.pattern.path);
            continue;
        }
        for (const FrameRange& r : plan.frames.ranges())
            for (int i = 0; i < r.count(); ++i) check(output.pattern.fileFor(r.frameAt(i)));
    }
}

}  // namespace vantorelle
