// The renderer's limits and defaults that several rooms share: the size of
// an image it takes in, and the frames of a sequence in flight at once.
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

// Frames of a sequence in flight at once (--frames-in-flight): one renders,
// the next one's input is read, the others are written. Three (read, render,
// write side by side) keep a sequence's peak within twice a still's: beside
// the rendering frame only one more input and one output are held.
constexpr int kDefaultFramesInFlight = 3;
constexpr int kMaxFramesInFlight = 64;
constexpr int kFramesInFlightAuto = 0;  // --frames-in-flight auto: as the machine allows

}  // namespace vantorelle
