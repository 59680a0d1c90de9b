// Where movies join a render: an input file that is a movie is read as a
// sequence of frames numbered from 1, and an output name with a movie
// container's extension is written as one movie of every frame rendered.
// Movie planning gives values that the plan takes; it never sees the plan.
#pragma once

#include <filesystem>
#include <string>
#include <vector>
#include <memory>
#include <string>
#include <vector>

#include <OpenImageIO/paramlist.h>

#include "renderer/frames/sequence.h"
#include "renderer/job/layer.h"
#include "renderer/movies/stream.h"
#include "renderer/request/options.h"

namespace vantorelle {

// A single existing file whose extension is a movie container's (the format
// table's movie rows) or whose bytes are a movie's.
bool isMovieInput(const FramePattern& input);
bool isMovieFile(const std::filesystem::path& path);
// A name with a movie container's extension.
bool isMovieOutput(const std::filesystem::path& output);

// --codec, --crf and --fps are for movie outputs only, --data-type, --compression
// and --tile for image files only (UsageError).
void checkMovieOptions(const RenderOptions& o, bool movieOutput);

// A movie input opened, and the layer its frames make.
struct MovieInputPlan {
    std::shared_ptr<movies::MovieSource> movie;
    Layer layer;
};

// Opens the movie `input` names. Throws Failure.
MovieInputPlan openMovieInput(const RenderOptions& o, const FramePattern& input);
// The frames asked for, else all of the movie's; a frame beyond its end is refused.
FrameList movieFrames(const RenderOptions& o, const movies::MovieInfo& movie);
// The sample aspect of a movie input, as the layer's pixel aspect, unless
// --pixel-aspect was given.
RationalScale moviePixelAspect(const RenderOptions& o, const movies::MovieInfo& movie);

// What a movie output is made from.
struct MovieOutputFrom {
    std::filesystem::path target;
    int width = 0, height = 0;  // of the frames rendered
    refhost::Depth renderDepth = refhost::Depth::U8;
    RationalScale pixelAspect;
    const Layer* layer = nullptr;
    movies::MovieSource* input = nullptr;        // a movie input; null: images
    const FrameList* frames = nullptr;          // the frames rendered, in order
    std::vector<std::string>* notes = nullptr;  // what the movie does that the user may not expect
};

// The movie to write: the codec checked against the input, the frame size
// and the container (UsageError, before anything renders), its rate,
// timecode, colour tags, display matrix, field order and the span of audio
// that goes with the frames. What it cannot keep is added to `warnings`;
// notes (into from.notes): a deeper input written by an 8-bit codec is
// converted down, dithered; a linear input written without --out-colorspace
// is written as it is, and looks dark as video.
movies::MovieWriteSpec movieWriteSpec(const RenderOptions& o, const MovieOutputFrom& from,
                                     std::vector<std::string>& warnings);

// What a movie's frame `frame` (from 1) carries into image files: its rate
// (FramesPerSecond) and its timecode (smpte:TimeCode, the movie's moved on
// to the frame), as a sequence's frames carry their own.
OIIO::ParamValueList movieFrameAttributes(const movies::MovieInfo& movie, int frame);

// What image files made from a movie's frames do not keep: the turn its
// display matrix gives (frames are written as stored), a timecode that
// smpte:TimeCode cannot hold.
std::vector<std::string> movieToImageWarnings(const movies::MovieInfo& movie);

}  // namespace vantorelle
