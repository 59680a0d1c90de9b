#include "preview/preview_input.h"

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>

#include "renderer/base/errors.h"
#include "renderer/frames/sequence.h"
#include "renderer/images/reader.h"
#include "renderer/job/movie_job.h"
#include "renderer/movies/reader.h"

namespace vantorelle::preview {
namespace fs = std::filesystem;

namespace {

// "NAME-vantorelle" + what follows, beside the input.
fs::path besideInput(const fs::path& input, const std::string& stem, const std::string& rest) {
    return input.parent_path() / ((stem.empty() ? std::string("frames") : stem) + "-vantorelle" + rest);
}

// A movie: one reader for every frame, one frame at a time.
PreviewInput openMovieInput(const fs::path& absolute, int64_t maxPixels) {
    struct Movie {
        std::mutex mutex;
        movies::MovieReader reader;
        Movie(const fs::path& path, int64_t maxPixels) : reader(path, maxPixels) {}
    };
    PreviewInput opened;
    auto movie = std::make_shared<Movie>(absolute, maxPixels);
    const refhost::Depth depth = movie->reader.info().depth();
    opened.layer = movie->reader.read(1, depth);
    InputFrames frames;
    for (int n = 1; n <= movie->reader.info().frames; ++n) frames.numbers.push_back(n);
    frames.read = [movie, depth](int frame) {
        std::lock_guard lock(movie->mutex);
        return movie->reader.read(frame, depth);
    };
    opened.frames = std::move(frames);
    opened.saveTarget = besideInput(absolute, absolute.stem().string(), ".####.png");
    return opened;
}

// Reads one frame of a sequence at the first frame's depth; a frame whose
// windows differ from the first's is refused.
std::function<refhost::Image(int)> sequenceFrameReader(const FramePattern& pattern, int64_t maxPixels,
                                                       refhost::Depth depth, const ImageWindows& windows) {
    return [pattern, maxPixels, depth, windows](int frame) {
        ImageFileInfo info;
        const std::string file = pattern.fileFor(frame);
        refhost::Image image;
        try {
            image = readImage(file, maxPixels, &info, depth);
        } catch (const Failure& e) {
            throw Failure(fmt::format("frame {}: {}", frame, e.what()));
        }
        if (info.windows != windows)
            throw Failure(fmt::format("frame {} ('{}') has other data or display windows than the first", frame, file));
        return image;
    };
}

// Where a sequence's frames are saved: with the input's own frame-number
// field, so that the saved frame is numbered as the input's.
fs::path sequenceSaveTarget(const fs::path& absolute, const FramePattern& pattern) {
    const std::string name = fs::path(pattern.path).filename().string();
    const std::string prefix = fs::path(pattern.prefix).filename().string();
    const std::string field = name.substr(prefix.size(), name.size() - prefix.size() - pattern.suffix.size());
    // The name before the field, without the separator that led to it ("plate." of plate.####.exr).
    std::string stem = prefix;
    while (!stem.empty() && (stem.back() == '.' || stem.back() == '_' || stem.back() == '-')) stem.pop_back();
    return besideInput(absolute, stem, "." + field + ".png");
}

// A numbered sequence: the frames on disk, the first read to learn the rest's depth and windows.
PreviewInput openSequenceInput(const std::string& input, const fs::path& absolute, const FramePattern& pattern,
                               int64_t maxPixels) {
    PreviewInput opened;
    InputFrames frames;
    frames.numbers = framesOnDisk(pattern);
    if (frames.numbers.empty())
        throw Failure(fmt::format("no frames of the sequence '{}' were found, and no file of that name", input));
    opened.layer = readImage(pattern.fileFor(frames.numbers.front()), maxPixels, &opened.info);
    opened.windows = opened.info.windows;
    frames.read = sequenceFrameReader(pattern, maxPixels, opened.layer.depth(), opened.info.windows);
    opened.frames = std::move(frames);
    opened.saveTarget = sequenceSaveTarget(absolute, pattern);
    return opened;
}

// A single image.
PreviewInput openStillInput(const std::string& input, const fs::path& absolute, int64_t maxPixels) {
    PreviewInput opened;
    opened.layer = readImage(input, maxPixels, &opened.info);
    opened.windows = opened.info.windows;
    opened.saveTarget = besideInput(absolute, absolute.stem().string(), ".png");
    return opened;
}

}  // namespace

PreviewInput openPreviewInput(const std::string& input, int64_t maxPixels) {
    const fs::path absolute = fs::absolute(input);
    const FramePattern pattern = inputPattern(absolute.string(), false);
    if (isMovieInput(pattern)) return openMovieInput(absolute, maxPixels);
    if (pattern.isSequence) return openSequenceInput(input, absolute, pattern, maxPixels);
    return openStillInput(input, absolute, maxPixels);
}

}  // namespace vantorelle::preview
