// The rendered frame as an 8-bit RGBA PNG for the page.
#pragma once

#include <string>

#include "refhost/refhost.h"

namespace vantorelle::preview {

// Any depth is brought to 8 bits with the host's rounding; colour stays
// straight (not premultiplied). The data is stored, not compressed: on the
// loopback a few megabytes cost less than squeezing them (a 1080p frame
// stores in about 20 ms and deflates in about 100).
std::string encodePng(const refhost::Image& image);

}  // namespace vantorelle::preview
