#include "preview/preview_input.h"

#include <fmt/format.h>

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

}  // namespace

PreviewInput openPreviewInput(const std::string& input, int64_t maxPixels) {
    PreviewInput opened;
    const fs::path absolute = fs::absolute(input);
    const FramePattern pattern = inputPattern(absolute.string(), false);

    if (isMovieInput(pattern)) {
        // One reader for every frame, one frame at a time.
        struct Movie {
            std::mutex mutex;
            video::MovieReader reader;
            Movie(const fs::path& path, int64_t maxPixels) : reader(path, maxPixels) {}
        };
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

    if (pattern.isSequence) {
        InputFrames frames;
        frames.numbers = framesOnDisk(pattern);
        if (frames.numbers.empty())
            throw Failure(fmt::format("no frames of the sequence '{}' were found, and no file of that name", input));
        opened.layer = readImage(pattern.fileFor(frames.numbers.front()), maxPixels, &opened.info);
        const refhost::Depth depth = opened.layer.depth();
        const ImageWindows windows = opened.info.windows;
        opened.windows = windows;
        frames.read = [pattern, maxPixels, depth, windows](int frame) {
            ImageFileInfo info;
            const std::string file = pattern.fileFor(frame);
            refhost::Image image;
            try {
                image = readImage(file, maxPixels, &info, depth);
            } catch (const Failure& e) {
                throw Failure(fmt::format("frame {}: {}", frame, e.what()));
            }
            if (info.windows != windows)
                throw Failure(
                    fmt::format("frame {} ('{}') has other data or display windows than the first", frame, file));
            return image;
        };
        opened.frames = std::move(frames);
        // The input's own frame-number field, so that the saved frame is numbered as the input's.
        const std::string name = fs::path(pattern.path).filename().string();
        const std::string prefix = fs::path(pattern.prefix).filename().string();
        const std::string field = name.substr(prefix.size(), name.size() - prefix.size() - pattern.suffix.size());
        // The name before the field, without the separator that led to it ("plate." of plate.####.exr).
        std::string stem = prefix;
        while (!stem.empty() && (stem.back() == '.' || stem.back() == '_' || stem.back() == '-')) stem.pop_back();
        opened.saveTarget = besideInput(absolute, stem, "." + field + ".png");
        return opened;
    }

    opened.layer = readImage(input, maxPixels, &opened.info);
    opened.windows = opened.info.windows;
    opened.saveTarget = besideInput(absolute, absolute.stem().string(), ".png");
    return opened;
}

}  // namespace vantorelle::preview
