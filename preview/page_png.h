// The rendered frame as an 8-bit RGBA PNG for the page.
#pragma once

#include <string>

#include "refhost/refhost.h"

namespace vantorelle::preview {

// Any depth is brought to 8 bits with the host's rounding; colour stays
// straight (not premultiplied). The data is deflated at level 1 on every
// core (renderer/images/png/encoder.h): fast enough that the page waits on the render,
// not on the encode.
std::string encodePng(const refhost::Image& image);

}  // namespace vantorelle::preview
