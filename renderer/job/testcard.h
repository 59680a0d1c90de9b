// The built-in test card: a grid, gradients, fine detail and soft alpha, so
// that what a distortion does is plain to see. Depends only on the world type.
#pragma once

#include "refhost/refhost.h"

namespace vantorelle {

constexpr int kTestCardWidth = 1920;
constexpr int kTestCardHeight = 1080;

// The card at any size (the pattern scales with the height) and depth.
refhost::Image makeTestCard(refhost::Depth depth, int width = kTestCardWidth, int height = kTestCardHeight);

}  // namespace vantorelle
