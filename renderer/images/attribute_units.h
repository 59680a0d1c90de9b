// Attributes whose form follows the file or the image: the frame rate under
// the name each format gives it, and a resolution that divides with the image.
#pragma once

#include <OpenImageIO/paramlist.h>

#include "renderer/formats/image_format.h"

namespace vantorelle {

// The frame rate under the name each format gives it: a DPX header's float
// dpx:FrameRate, every other format's FramesPerSecond (a fraction: the
// rates of film and television as theirs, 23.976 as 24000/1001).
// `keepsRate`: the format keeps a FramesPerSecond.
void translateFrameRate(OIIO::ParamValueList& out, const OIIO::ParamValueList& input, const ImageFormat& format,
                        bool keepsRate);

// Resolution per inch (or cm) divides with the image: the picture keeps its printed size.
void scaleResolution(OIIO::ParamValueList& out, int downsample);

}  // namespace vantorelle
