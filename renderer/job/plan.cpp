#include "renderer/job/plan.h"

#include "renderer/files/output_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <system_error>

#include "renderer/schedule/frame_stats.h"
#include "renderer/module/module_file.h"
#include "renderer/formats/still_formats.h"
#include "renderer/images/reader.h"
#include "renderer/job/testcard.h"
#include "renderer/job/movie_job.h"
#include "renderer/movies/stream.h"

namespace vantorelle {
namespace fs = std::filesystem;
using refhost::Depth;

namespace {

int32_t floorDiv(int64_t v, int d) { return static_cast<int32_t>(v >= 0 ? v / d : -((-v + d - 1) / d)); }
int32_t ceilDiv(int64_t v, int d) { return -floorDiv(-v, d); }

// A frame rectangle at 1/d: left and top rounded down, right and bottom up,
// as the host rounds a region's edges.
Rect divided(const Rect& r, int d) {
    return {floorDiv(r.left, d), floorDiv(r.top, d), ceilDiv(r.right, d), ceilDiv(r.bottom, d)};
}

// The frames asked for; else those of the input sequence found on disk; else frame 1.
FrameList framesToRender(const RenderOptions& o, const FramePattern& input) {
    if (o.frames) return *o.frames;
    if (!input.isSequence) return FrameRange{1, 1, 1};
    auto found = findFramesOnDisk(input);
    if (!found)
        throw Failure(fmt::format(
            "no frames of the sequence '{}' were found, and no file of that name; check the name or give --frames",
            input.path));
    return *found;
}

void checkOutput(const RenderOptions& o, const FramePattern& output, const FrameList& frames,
                 std::string_view option = "-o") {
    if (frames.count() > 1 && !output.isSequence && !isMovieOutput(output.path))
        throw UsageError(
            fmt::format("{}: '{}' has no frame-number field{}, but {} frames are to be rendered; "
                        "write for example name.####.{}",
                        option, output.path, o.literalNames ? " (--literal-names)" : "", frames.count(),
                        option == "-o" ? "png" : "exr"));
    checkOutputFolder(output.fileFor(frames.frameAt(0)));
    // A longer number (or a sign), a longer name: the longest lies at the end of a range.
    std::string longest;
    for (const FrameRange& r : frames.ranges())
        for (const int frame : {r.first, r.frameAt(r.count() - 1)})
            if (std::string name = output.fileFor(frame); name.size() > longest.size()) longest = std::move(name);
    checkOutputFolder(longest);
}

std::string windowsText(const ImageWindows& w, int width, int height) {
    return fmt::format("the data window {} in the display window {}", regionText(w.data(width, height)),
                       regionText(w.display));
}

// Every frame of a sequence read (a frame held in a missing one's place
// included) is readable, and of the first one's size and windows.
Layer probeSequence(const RenderPlan& plan, int64_t maxImagePixels) {
    const FramePattern& input = plan.input;
    Layer layer;
    std::optional<int> first, lastProbed;
    for (int i = 0; i < plan.frames.count(); ++i) {
        int frame = plan.frames.frameAt(i);
        if (const auto standIn = plan.standIns.find(frame); standIn != plan.standIns.end()) {
            if (!standIn->second) continue;  // black: no file
            frame = *standIn->second;
        }
        if (frame == lastProbed) continue;  // a held frame, once
        lastProbed = frame;
        const std::string file = input.fileFor(frame);
        std::error_code ec;
        if (!fs::exists(file, ec)) throw Failure(fmt::format("frame {} of the sequence is missing: '{}'", frame, file));
        ImageFileInfo info;
        try {
            info = probeImage(file, maxImagePixels);
        } catch (const Failure& e) {
            throw Failure(fmt::format("frame {}: {}", frame, e.what()));
        }
        if (!first) {
            first = frame;
            layer = layerOf(info);
        } else if (info.width != layer.width || info.height != layer.height) {
            throw Failure(
                fmt::format("frame {} ('{}') is {} x {}, but frame {} is {} x {}; every frame of a "
                            "sequence must have the same size",
                            frame, file, info.width, info.height, *first, layer.width, layer.height));
        } else if (info.windows != layer.windows) {
            // One parameter store serves every frame, so knots given in the
            // frame's coordinates need the layer in one place throughout.
            throw Failure(fmt::format(
                "frame {} ('{}') has {}, but frame {} has {}; every frame of a sequence must have the same data and "
                "display windows",
                frame, file, windowsText(info.windows, info.width, info.height), *first,
                windowsText(layer.windows, layer.width, layer.height)));
        } else if (info.layout != layer.channels) {
            throw Failure(
                fmt::format("frame {} ('{}') has other channels than frame {}; every frame of a sequence "
                            "must have the same channels",
                            frame, file, *first));
        }
    }
    if (!first) {
        // Every frame asked for is black: the size is the sequence's, from a frame on disk.
        const std::vector<int> onDisk = framesOnDisk(input);
        if (onDisk.empty()) throw Failure(fmt::format("no frame of the sequence '{}' is on disk", input.path));
        layer = layerOf(probeImage(input.fileFor(onDisk.front()), maxImagePixels));
    }
    return layer;
}

// The layer: a still (the test card or one file), read now, or a checked sequence.
void readLayer(const RenderOptions& o, RenderPlan& plan) {
    if (plan.input.path.empty()) {
        plan.still = makeTestCard(o.depth.value_or(Depth::U8));
        plan.layer = layerOf(plan.still->width(), plan.still->height(), plan.still->depth());
    } else if (!plan.input.isSequence && !plan.writeImage) {
        // Only the warp maps: the input's size and windows are all they need.
        plan.layer = layerOf(probeImage(plan.input.path, o.maxImagePixels));
    } else if (!plan.input.isSequence) {
        ImageFileInfo info;
        const auto readStart = FrameStats::Clock::now();
        // Read straight into the render depth: the file's own depth is never held beside it.
        plan.still = readImage(plan.input.path, o.maxImagePixels, &info, o.depth);
        plan.stillReadMs = FrameStats::msSince(readStart);
        plan.layer = layerOf(info);  // the file's depth: the layer's, whatever depth it was read into
        plan.stillAttributes = std::move(info.attributes);
    } else {
        resolveMissingFrames(o, plan);
        plan.layer = probeSequence(plan, o.maxImagePixels);
    }
}

}  // namespace

// A region is in the frame's coordinates and lies inside the layer (the
// data window): beyond it there are no pixels to render.
void checkAgainstLayer(const RenderOptions& o, const Layer& layer) {
    if (o.region) {
        const Rect& r = *o.region;
        const Rect data = layer.windows.data(layer.width, layer.height);
        const std::string where = layer.windows.plain(layer.width, layer.height)
                                      ? regionText(data)
                                      : regionText(data) + ", its data window in the display window's coordinates";
        if (r.left < data.left || r.top < data.top || r.right > data.right || r.bottom > data.bottom)
            throw UsageError(fmt::format("--region: {} reaches outside the layer, which is {} x {} ({})", regionText(r),
                                         layer.width, layer.height, where));
    }
    if (o.downsample > std::min(layer.width, layer.height))
        throw UsageError(fmt::format("--downsample: {} is more than the layer's {} x {} pixels can be divided by",
                                     o.downsample, layer.width, layer.height));
}

namespace {

// The frame and the layer's place in it at render resolution (1/d); the
// output keeps them when the layer is not the whole frame.
void placeInFrame(FramePlan& plan, const Layer& layer, int d) {
    const ImageWindows& windows = layer.windows;
    const Rect frame = divided(windows.display, d);
    plan.write.frameX = frame.left;
    plan.write.frameY = frame.top;
    plan.write.frameWidth = frame.right - frame.left;
    plan.write.frameHeight = frame.bottom - frame.top;
    plan.dataX = floorDiv(windows.x, d);
    plan.dataY = floorDiv(windows.y, d);
    if (!windows.plain(layer.width, layer.height))
        plan.write.placement =
            Rect{plan.dataX, plan.dataY, plan.dataX + ceilDiv(layer.width, d), plan.dataY + ceilDiv(layer.height, d)};
}

// The warp maps (renderer/job/warp_maps.h). Without -o the first map named stands in
// for it in the checks of names and frames.
std::string mainOutputName(const RenderOptions& o) {
    if (!o.output.empty()) return o.output;
    return o.stMap.empty() ? o.uvOffset : o.stMap;
}

void planMapFiles(const RenderOptions& o, RenderPlan& plan) {
    if (o.stMap.empty() && o.uvOffset.empty()) return;
    WarpMapPlan maps;
    maps.originTop = o.stMapOriginTop;
    const bool numbered = o.frames || plan.input.isSequence || plan.movieInput;
    auto mapFile = [&](const std::string& name, const char* option) {
        const FramePattern pattern = outputPattern(name, numbered, o.literalNames);
        if (outputImageFormat(pattern.path).pixels.f32 != FilePixel::F32)
            throw UsageError(
                fmt::format("{}: '{}' cannot hold 32-bit floats; write a .exr or .tif file", option, pattern.path));
        for (const std::string* other : {&o.output, &o.stMap, &o.uvOffset})
            if (!other->empty() && other != &name && *other == name)
                throw UsageError(fmt::format("{}: '{}' is also named for another output", option, name));
        checkOutput(o, pattern, plan.frames, option);
        return pattern;
    };
    if (!o.stMap.empty()) maps.stMap = mapFile(o.stMap, "--st-map");
    if (!o.uvOffset.empty()) maps.uvOffset = mapFile(o.uvOffset, "--uv-offset");
    plan.maps = std::move(maps);
}

// The shutter, when motion blur is asked for; its settings alone are refused.
std::optional<refhost::Shutter> motionBlurOf(const RenderOptions& o) {
    if (o.motionBlur == 0) {
        if (o.shutterHundredths || o.shutterOffset)
            throw UsageError(fmt::format("{} does nothing without --motion-blur N",
                                         o.shutterHundredths ? "--shutter" : "--shutter-offset"));
        return std::nullopt;
    }
    refhost::Shutter shutter;
    shutter.samples = o.motionBlur;
    shutter.angleHundredths = o.shutterHundredths.value_or(18000);
    shutter.offset = o.shutterOffset.value_or(refhost::ShutterOffset::Centred);
    return shutter;
}

}  // namespace

FramePlan planFrames(const RenderOptions& o, const std::vector<ResolvedSetting>& controls, const Layer& layer,
                     const ImageFormat& format) {
    FramePlan plan;
    const ImageWindows& windows = layer.windows;
    plan.controls = inLayerPixels(controls, windows.x, windows.y);
    // Colour spaces are converted, and so filtered, in float unless a depth is asked for.
    const bool colour = ColourRequest{o.colorConfig, o.inColorspace, o.outColorspace, o.workingSpace}.any();
    const Depth depth = o.depth.value_or(colour ? Depth::F32 : layer.depth);
    plan.render.quality = o.highQuality ? kQualityHigh : kQualityLow;
    plan.render.depth = depth;
    plan.render.downsampleX = plan.render.downsampleY = o.downsample;
    plan.render.pixelAspect = o.pixelAspect;
    if (o.region) {
        const Rect& r = *o.region;
        plan.render.region = Rect{r.left - windows.x, r.top - windows.y, r.right - windows.x, r.bottom - windows.y};
    }
    plan.render.legacyRender = o.legacyRender;
    plan.write.pixel = format.pixelFor(o.depth.value_or(layer.depth), layer.half);
    if (o.encoding.dataType) plan.write.pixel = *o.encoding.dataType;
    plan.write.encoding = o.encoding;
    placeInFrame(plan, layer, o.downsample);
    plan.format = &format;
    if (plan.format) {
        plan.metadata = makeMetadataRequest(o.attribs, o.eraseAttribs, *plan.format, o.commandLine, o.downsample);
        plan.channels = outputChannels(layer.channels, *plan.format, {o.alpha, o.colourOnly}, plan.warnings);
        plan.write.channels = plan.channels;
        plan.metadata.greyColour = plan.channels.grey;
    }
    plan.motionBlur = motionBlurOf(o);
    return plan;
}

WriteRequest frameWriteRequest(const FramePlan& plan, const Rect& outputRect,
                               const OIIO::ParamValueList& inputAttributes) {
    WriteRequest request = plan.write;
    if (plan.format) request.attributes = outputAttributes(inputAttributes, *plan.format, plan.metadata);
    request.premultipliedSource = premultipliedColour(inputAttributes);
    if (plan.render.region)
        request.placement = Rect{outputRect.left + plan.dataX, outputRect.top + plan.dataY,
                                 outputRect.right + plan.dataX, outputRect.bottom + plan.dataY};
    return request;
}

// Attributes the output's format keeps but whose names its files cannot
// hold, and texts trimmed to what its header holds, are said once, before
// the first frame: the still's, or the first frame's of a sequence.
static void warnUnnameable(RenderPlan& plan) {
    if (!plan.frame.format || !plan.writeImage) return;
    OIIO::ParamValueList first;
    if (plan.input.isSequence && plan.frames.count() > 0) {
        try {
            first = probeImage(plan.input.fileFor(plan.frames.frameAt(0)), plan.maxImagePixels).attributes;
        } catch (const Failure&) {
            return;  // a frame not on disk, or one that cannot be read, says so itself
        }
    }
    const OIIO::ParamValueList& attributes = plan.input.isSequence ? first : plan.stillAttributes;
    if (auto warning = unnameableWarning(attributes, *plan.frame.format, plan.frame.metadata))
        plan.frame.warnings.push_back(std::move(*warning));
    if (auto warning = trimmedWarning(attributes, *plan.frame.format, plan.frame.metadata))
        plan.frame.warnings.push_back(std::move(*warning));
}

// The size of the frames the host renders: the layer, or the region, at 1/d.
void renderedSize(const RenderOptions& o, const Layer& layer, int& width, int& height) {
    const Rect r = divided(o.region.value_or(layer.windows.data(layer.width, layer.height)), o.downsample);
    width = r.right - r.left;
    height = r.bottom - r.top;
}

// The movie a plan writes, once the frame is planned: its size and depth
// from the render, its timing, tags and audio from the input.
static void planMovieOutput(const RenderOptions& o, RenderPlan& plan) {
    int width = 0, height = 0;
    renderedSize(o, plan.layer, width, height);
    MovieOutputFrom from;
    from.target = plan.output.path;
    from.width = width;
    from.height = height;
    from.renderDepth = plan.frame.render.depth;
    from.pixelAspect = plan.frame.render.pixelAspect;
    from.layer = &plan.layer;
    from.input = plan.movieInput.get();
    from.frames = &plan.frames;
    from.notes = &plan.notes;
    plan.movieOutput = std::make_shared<movies::MovieSink>(movieWriteSpec(o, from, plan.frame.warnings));
}

RenderPlan makeRenderPlan(const RenderOptions& given, const fs::path& programDir, const std::atomic<bool>* cancel) {
    RenderPlan plan;
    RenderOptions o = given;
    if (!o.input.empty()) plan.input = inputPattern(o.input, o.literalNames);
    plan.writeImage = !o.output.empty();
    const bool movieIn = isMovieInput(plan.input), movieOut = isMovieOutput(o.output);
    checkMovieOptions(o, movieOut);
    if (movieIn) {
        MovieInputPlan movie = openMovieInput(o, plan.input);
        plan.movieInput = std::move(movie.movie);
        plan.layer = std::move(movie.layer);
        o.pixelAspect = moviePixelAspect(o, plan.movieInput->info());
    }
    plan.output = movieOut
                      ? literalName(o.output)
                      : outputPattern(mainOutputName(o), o.frames || plan.input.isSequence || movieIn, o.literalNames);
    const ImageFormat& format = outputImageFormat(plan.output.path);
    checkEncoding(format, o.encoding);  // before anything is read or loaded
    plan.frames = movieIn ? movieFrames(o, plan.movieInput->info()) : framesToRender(o, plan.input);
    if (plan.writeImage) checkOutput(o, plan.output, plan.frames);
    planMapFiles(o, plan);
    checkOutputsAreNotInputs(o, plan);
    if (!o.dryRun) checkNoClobber(o, plan);

    plan.module = loadModule(locateModule(o.modulePath, programDir));
    const std::vector<ResolvedSetting> controls = resolveSettings(o.settings, plan.module->info());
    if (cancel && cancel->load()) throw Interrupted();
    if (o.dryRun) {
        resolveMissingFrames(o, plan);
        plan.dryRun = true;
        return plan;
    }

    if (!movieIn) readLayer(o, plan);
    checkAgainstLayer(o, plan.layer);
    plan.maxImagePixels = o.maxImagePixels;
    plan.framesInFlight = o.framesInFlight;
    plan.frame = planFrames(o, controls, plan.layer, format);
    warnUnnameable(plan);
    if (movieIn && !movieOut && plan.writeImage)
        for (std::string& w : movieToImageWarnings(plan.movieInput->info()))
            plan.frame.warnings.push_back(std::move(w));
    if (plan.still && !plan.input.path.empty() && !plan.input.isSequence)
        plan.stillPasses = readPassGroups(plan.input.path, plan.frame.channels.extraIndices, o.maxImagePixels);
    plan.frame.colour = ColourConversion::make({o.colorConfig, o.inColorspace, o.outColorspace, o.workingSpace},
                                               plan.layer.colourSpace);
    if (plan.maps) prepareWarpMaps(*plan.maps, plan.layer.width, plan.layer.height, plan.frame.render);
    if (movieOut) planMovieOutput(o, plan);
    return plan;
}

std::vector<PlannedOutput> plannedOutputs(const RenderPlan& plan) {
    std::vector<PlannedOutput> out;
    if (plan.writeImage) out.push_back({"-o", plan.output});
    if (plan.maps) {
        if (plan.maps->stMap) out.push_back({"--st-map", *plan.maps->stMap});
        if (plan.maps->uvOffset) out.push_back({"--uv-offset", *plan.maps->uvOffset});
    }
    return out;
}

std::vector<std::string> plannedWrites(const RenderPlan& plan) {
    const std::vector<PlannedOutput> outputs = plannedOutputs(plan);
    const bool movie = plan.writeImage && isMovieOutput(plan.output.path);
    std::vector<std::string> lines;
    for (const FrameRange& r : plan.frames.ranges())
        for (int i = 0; i < r.count(); ++i) {
            const int frame = r.frameAt(i);
            std::string files;
            for (const PlannedOutput& output : outputs) {
                if (movie && &output == &outputs.front()) continue;
                if (!files.empty()) files += ", ";
                files += output.pattern.fileFor(frame);
            }
            if (movie)
                files =
                    files.empty() ? "a frame of " + plan.output.path : "a frame of " + plan.output.path + ", " + files;
            lines.push_back(fmt::format("frame {}: {}", frame, files));
        }
    if (movie) lines.push_back(fmt::format("movie: {} ({} frames)", plan.output.path, plan.frames.count()));
    return lines;
}

}  // namespace vantorelle
