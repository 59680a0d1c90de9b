// Where movies join a render plan: an input file that is a movie is read as
// a sequence of frames numbered from 1, and an output name with a movie
// container's extension is written as one movie of every frame rendered.
#pragma once

#include <filesystem>
#include <string>

#include "renderer/request/options.h"
#include "renderer/frames/sequence.h"

namespace vantorelle {

struct RenderPlan;

// A single existing file whose extension is a movie container's (the format
// table's movie rows) or whose bytes are a movie's.
bool isMovieInput(const FramePattern& input);
bool isMovieFile(const std::filesystem::path& path);
// A name with a movie container's extension.
bool isMovieOutput(const std::filesystem::path& output);

// --codec, --crf and --fps are for movie outputs only (UsageError).
void checkMovieOptions(const RenderOptions& o, bool movieOutput);

// Opens the movie: plan.movieInput and plan.layer. Throws Failure.
void openMovieInput(const RenderOptions& o, RenderPlan& plan);
// The frames asked for, else all of the movie's; a frame beyond its end is refused.
FrameList movieFrames(const RenderOptions& o, const RenderPlan& plan);
// The sample aspect of a movie input, as the layer's pixel aspect, unless
// --pixel-aspect was given.
RationalScale moviePixelAspect(const RenderOptions& o, const RenderPlan& plan);

// Checks the codec against the input and the frame size (UsageError) and
// opens the writer on its temporary (Failure): plan.movieOutput.
void openMovieOutput(const RenderOptions& o, RenderPlan& plan, int width, int height);

}  // namespace vantorelle
