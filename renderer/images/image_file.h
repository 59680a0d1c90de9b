// What an image file holds, as the reader reports it: its size, where its
// pixels lie in the frame (ImageWindows), the world depth it maps to, its
// metadata and channels. And the one mapping of 16-bit file values to the
// 16-bit world's: 0..65535 map to 0..32768 and back with rounding, so a
// 16-bit file read at 16-bit depth keeps 15 bits (a round trip may move a
// value by one step of 65535). Read at float depth it keeps all 16 (v / 65535).
#pragma once

#include <OpenImageIO/paramlist.h>

#include <cstdint>
#include <string>

#include "host/types.h"
#include "refhost/refhost.h"
#include "renderer/images/output_channels.h"

namespace vantorelle {

// Where a file's pixels lie: the top-left corner of its data window (the
// pixels it holds) and its display window (the frame a compositing host
// shows), in the file's pixel coordinates. Files of formats without windows
// (all but EXR) hold their pixels at (0, 0) in a frame of their own size.
struct ImageWindows {
    int x = 0, y = 0;
    Rect display{};

    bool operator==(const ImageWindows& o) const;
    // The data window's rectangle for an image of this size.
    Rect data(int width, int height) const { return {x, y, x + width, y + height}; }
    // True when the frame is just the image (no windows to keep).
    bool plain(int width, int height) const;
};

ImageWindows plainWindows(int width, int height);

struct ImageFileInfo {
    int width = 0, height = 0, channels = 0;
    ImageWindows windows;
    refhost::Depth depth = refhost::Depth::U8;  // the world depth the file maps to
    bool halfFloat = false;                     // stored as 16-bit float
    bool hasAlpha = false;                      // a channel is read as alpha
    std::string formatName;                     // "png", "openexr", ...
    OIIO::ParamValueList attributes;            // the file's metadata, as the library reads it
    InputChannels layout;                       // what its channels hold, passes included
};

// Full scale of a 16-bit file's channel.
constexpr uint32_t kFileMax16 = 65535;

// 16-bit file values <-> 16-bit world values (full scale kMaxChannel16), to nearest.
constexpr uint16_t fileToWorld16(uint16_t v) {
    return static_cast<uint16_t>((uint32_t{v} * kMaxChannel16 * 2u + kFileMax16) / (2u * kFileMax16));
}
constexpr uint16_t worldToFile16(uint16_t w) {
    const uint32_t c = w > kMaxChannel16 ? kMaxChannel16 : w;
    return static_cast<uint16_t>((c * kFileMax16 * 2u + kMaxChannel16) / (2u * kMaxChannel16));
}

}  // namespace vantorelle
