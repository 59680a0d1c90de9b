#include "renderer/images/colour_spaces.h"

#include <OpenImageIO/color.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <numeric>

#include "renderer/base/errors.h"
#include "renderer/base/text.h"
#include "renderer/images/colour_config.h"

namespace vantorelle {
using refhost::Depth;
using refhost::Image;

struct ColourConversion::Impl {
    OIIO::ColorProcessorHandle toWorking;  // null: the input is in the working space
    OIIO::ColorProcessorHandle toOutput;   // null: the output is in the working space
};

namespace {

// Edits from a to b (any case): near names are those a typo away.
size_t editDistance(std::string_view a, std::string_view b) {
    const std::string x = toLower(a), y = toLower(b);
    std::vector<size_t> row(y.size() + 1);
    std::iota(row.begin(), row.end(), size_t{0});
    for (size_t i = 1; i <= x.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= y.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

// The config's spelling of `name` (colour space names match in any case), or empty.
std::string findSpace(const std::vector<std::string>& names, std::string_view name) {
    for (const std::string& n : names)
        if (toLower(n) == toLower(name)) return n;
    return {};
}

std::string spaceNamed(const std::vector<std::string>& names, const std::string& name, std::string_view option,
                       const std::string& configName) {
    if (std::string found = findSpace(names, name); !found.empty()) return found;
    const std::vector<std::string> near = nearNames(name, names);
    throw UsageError(
        fmt::format("{}: the colour configuration {} has no colour space '{}'{}", option, configName, name,
                    near.empty() ? std::string() : fmt::format("; near names: {}", fmt::join(near, ", "))));
}

// The library's configuration is heavy to build: one per process and file,
// checked once (colour_config.h) before the library converts with it.
// Throws Failure naming `option` and the file for one that cannot serve.
std::shared_ptr<OIIO::ColorConfig> configFor(const std::string& path, std::string_view option) {
    static std::mutex mutex;
    static std::string loadedPath, problem;
    static std::shared_ptr<OIIO::ColorConfig> loaded;
    std::lock_guard lock(mutex);
    if (!loaded || loadedPath != path) {
        problem = path.empty() ? std::string() : colourConfigProblem(path);
        loaded = problem.empty() ? std::make_shared<OIIO::ColorConfig>(path) : nullptr;
        loadedPath = path;
        // Without a file the library falls back to its built-in config, and
        // says it found no file: that is no fault.
        if (loaded && !path.empty() && loaded->has_error()) problem = loaded->geterror();
        if (!problem.empty()) loaded = nullptr;
    }
    if (!problem.empty())
        throw Failure(fmt::format("{}: cannot read the colour configuration '{}': {}", option, path, problem));
    return loaded;
}

// Each pixel's colour (not alpha) through `p`, in a float world.
void apply(const OIIO::ColorProcessor& p, Image& image) {
    for (int y = 0; y < image.height(); ++y) {
        PixelFloat* row = image.row<PixelFloat>(y);
        p.apply(&row[0].red, image.width(), 1, 3, sizeof(float), sizeof(PixelFloat),
                static_cast<OIIO::stride_t>(sizeof(PixelFloat)) * image.width());
    }
}

}  // namespace

std::vector<std::string> nearNames(std::string_view wanted, const std::vector<std::string>& names, size_t count) {
    std::vector<std::pair<size_t, std::string>> ranked;
    const std::string lower = toLower(wanted);
    for (const std::string& n : names) {
        const std::string l = toLower(n);
        const bool contains =
            !lower.empty() && (l.find(lower) != std::string::npos || lower.find(l) != std::string::npos);
        const size_t d = contains ? 0 : editDistance(wanted, n);
        if (contains || d <= std::max<size_t>(2, wanted.size() / 3)) ranked.emplace_back(d, n);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> near;
    for (size_t i = 0; i < ranked.size() && i < count; ++i) near.push_back(ranked[i].second);
    return near;
}

std::shared_ptr<const ColourConversion> ColourConversion::make(const ColourRequest& request,
                                                               const std::string& fileTag) {
    // A config given by name is checked even when no colour space is asked
    // for; $OCIO is read only for a conversion, so that a stale one stops no
    // render that converts nothing.
    if (request.config.empty() && !request.any()) return nullptr;
    const char* env = request.config.empty() ? std::getenv("OCIO") : nullptr;
    const std::string path = !request.config.empty() ? request.config : env ? std::string(env) : std::string();
    const std::shared_ptr<OIIO::ColorConfig> config =
        configFor(path, request.config.empty() ? "$OCIO" : "--colorconfig");
    if (!request.any()) return nullptr;
    const std::vector<std::string> names = config->getColorSpaceNames();
    const std::string configName = !request.config.empty() ? fmt::format("'{}'", request.config)
                                   : env && *env           ? fmt::format("'{}' ($OCIO)", env)
                                                           : std::string("(the built-in one)");

    std::string input;
    if (!request.input.empty()) {
        input = spaceNamed(names, request.input, "--in-colorspace", configName);
    } else if (!fileTag.empty() && !findSpace(names, fileTag).empty()) {
        input = findSpace(names, fileTag);
    } else {
        throw UsageError(
            fmt::format("the input's colour space is not known{}; give --in-colorspace NAME",
                        fileTag.empty() ? "" : fmt::format(" ('{}' is not in the configuration)", fileTag)));
    }
    const std::string working =
        request.working.empty() ? input : spaceNamed(names, request.working, "--working-space", configName);
    const std::string output =
        request.output.empty() ? input : spaceNamed(names, request.output, "--out-colorspace", configName);

    auto processor = [&](const std::string& from, const std::string& to) -> OIIO::ColorProcessorHandle {
        if (from == to) return nullptr;
        OIIO::ColorProcessorHandle p = config->createColorProcessor(from, to);
        if (!p)
            throw UsageError(fmt::format("the colour configuration {} cannot convert '{}' to '{}'{}", configName, from,
                                         to, config->has_error() ? ": " + config->geterror() : std::string()));
        return p;
    };
    auto impl = std::make_shared<Impl>();
    impl->toWorking = processor(input, working);
    impl->toOutput = processor(working, output);
    auto conversion = std::make_shared<ColourConversion>();
    conversion->impl_ = std::move(impl);
    conversion->output_ = output;
    return conversion;
}

Image ColourConversion::toWorking(Image layer, Depth depth) const {
    Image f = layer.depth() == Depth::F32 ? std::move(layer) : refhost::convertDepth(layer, Depth::F32);
    if (impl_->toWorking) apply(*impl_->toWorking, f);
    return depth == Depth::F32 ? f : refhost::convertDepth(f, depth);
}

Image ColourConversion::toOutput(Image frame) const {
    Image f = frame.depth() == Depth::F32 ? std::move(frame) : refhost::convertDepth(frame, Depth::F32);
    if (impl_->toOutput) apply(*impl_->toOutput, f);
    return f;
}

}  // namespace vantorelle
