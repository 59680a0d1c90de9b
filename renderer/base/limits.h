// The sizes the renderer refuses beyond, shared by every room that reads or
// plans an image or a movie frame.
#pragma once

#include <cstdint>

namespace vantorelle {

// The largest side a layer may have: knot and sample positions travel as
// 16.16 fixed point, which holds values below 32768.
constexpr int kMaxImageSide = 32767;

// Images above this many pixels are refused before anything is allocated;
// --max-image-pixels raises it. 16384 x 16384 = 2^28: 4 GiB per float copy.
constexpr int64_t kDefaultMaxImageSide = 16384;
constexpr int64_t kDefaultMaxImagePixels = kDefaultMaxImageSide * kDefaultMaxImageSide;

}  // namespace vantorelle
