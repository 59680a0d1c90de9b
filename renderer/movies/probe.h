// `vantorelle info clip.mov`: what a user checks before rendering a movie.
#pragma once

#include <string>

#include "renderer/movies/reader.h"

namespace vantorelle::movies {

std::string describeMovie(const MovieInfo& info);

}  // namespace vantorelle::movies
