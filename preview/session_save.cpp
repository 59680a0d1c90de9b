// Saving a frame: where it is written, never over the input, and the file
// written whole with the command line that renders it again.
#include "preview/session.h"

#include <fmt/format.h>

#include <mutex>

#include "renderer/images/image_file.h"
#include "renderer/images/writer.h"
#include "renderer/formats/still_formats.h"
#include "preview/responses.h"
#include "renderer/frames/sequence.h"
#include "renderer/job/movie_job.h"

namespace vantorelle::preview {
namespace fs = std::filesystem;
using refhost::Depth;

fs::path PreviewSession::saveTargetFor(Depth depth) const {
    fs::path target = setup_.saveTarget;
    target.replace_extension(depth == Depth::F32 ? ".exr" : ".png");
    return target;
}

fs::path PreviewSession::savedFile(const fs::path& target, int frame) const {
    // Read as the offered command's -o is: a pattern when frames are numbered.
    if (!setup_.frames) return target;
    return parseFramePattern(target.string(), "the name to save as").fileFor(frame);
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

}  // namespace vantorelle::preview
