// Image files written from the host's worlds, through OpenImageIO or, for
// PNG, the renderer's own encoder.
//
// Writing goes to a temporary file beside the target, which is renamed into
// place only once the writer has reported success; on any failure the
// temporary is removed and the target is left as it was. A target that is a
// symbolic link is written through (renderer/files/atomic_file.h). 16-bit
// files map the world's values as renderer/images/image_file.h says.
#pragma once

#include <OpenImageIO/paramlist.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>

#include "host/types.h"
#include "refhost/refhost.h"
#include "renderer/formats/still_formats.h"
#include "renderer/images/output_channels.h"
#include "renderer/request/encoding.h"

namespace vantorelle {

struct WriteRequest {
    FilePixel pixel = FilePixel::U8;
    FileEncoding encoding;  // compression and tiles (its data type is already `pixel`)
    // Where the image sits in a larger frame (a region, a windowed input):
    // its rectangle and the frame's, which EXR records as its data and
    // display windows. Unset: the image is the frame.
    std::optional<Rect> placement;
    int frameX = 0, frameY = 0, frameWidth = 0, frameHeight = 0;
    // Metadata handed to the writer as it is (renderer/images/metadata.h decides it).
    OIIO::ParamValueList attributes;
    // The file's channels; unset: R, G, B and, where the format holds it, A.
    std::optional<OutputChannels> channels;
    // The source stored its colour premultiplied (EXR): where alpha is 0 a
    // premultiplied output keeps the colour; from a straight source (PNG,
    // TIFF) it is 0 there.
    bool premultipliedSource = true;
    // The warped passes, channels->passGroups() images of three channels each.
    std::vector<const refhost::Image*> passes;
};

// Writes atomically (see above and renderer/files/atomic_file.h, which also declares
// removeTemporaryFiles() for a forced exit). Throws Failure with the writer's
// message, or Interrupted when `cancel` became true before the rename.
void writeImageAtomic(const std::filesystem::path& target, const refhost::Image& image, const WriteRequest& request,
                      const std::atomic<bool>* cancel = nullptr);

}  // namespace vantorelle
