// A world's rows in the pixels a file stores, converted a strip at a time
// so that writing a frame needs no second copy of it: RGB and, where the
// format holds it, alpha; without alpha, colour composited over black;
// colour premultiplied where the format stores it so; half values kept
// finite.
#pragma once

#include <Imath/half.h>
#include <OpenImageIO/typedesc.h>

#include <cstdint>
#include <vector>

#include "renderer/formats/still_formats.h"
#include "renderer/images/output_channels.h"
#include "renderer/base/uncleared_vector.h"
#include "refhost/refhost.h"

namespace vantorelle {

// What the file stores per pixel.
struct FileLayout {
    FilePixel pixel = FilePixel::U8;
    int channels = 4;          // RGBA; RGB for a format without alpha, colour composited over black
    bool premultiply = false;  // colour stored multiplied by alpha (float files)
    // Premultiplied files: where alpha is 0, the colour is kept as it is (light
    // added without coverage, from a premultiplied source) rather than made 0
    // (a straight source's colour under no coverage, which shows nothing).
    bool keepUncoveredColour = true;
    bool grey = false;  // one colour channel, Y (the colour's red)
    bool alpha = true;  // without it, colour is composited over black
    int passes = 0;     // channels of pass images written after colour and alpha (float files)

    int coreChannels() const { return (grey ? 1 : 3) + (alpha ? 1 : 0); }
};

FileLayout fileLayout(const ImageFormat& format, FilePixel pixel);
// The layout of `channels`, as far as the format holds them.
FileLayout fileLayout(const ImageFormat& format, FilePixel pixel, const OutputChannels& channels);

// The library's type for a file's channels.
OIIO::TypeDesc fileType(FilePixel p);
// The type of the converted rows: the file's own.
OIIO::TypeDesc bufferType(FilePixel p);

// Rows of a world in a file's layout, in a buffer of bufferType(layout.pixel).
class StripConverter {
public:
    // `threads`: how many convert a strip's rows (0: every core).
    StripConverter(const refhost::Image& image, const FileLayout& layout, int threads = 0,
                   std::vector<const refhost::Image*> passes = {})
        : image_(image), layout_(layout), threads_(threads), passes_(std::move(passes)) {}

    // Rows [y0, y1); the buffer holds until the next call.
    const void* convert(int y0, int y1);

private:
    template <class Out, class Convert>
    const Out* convertRows(int y0, int y1, UnclearedVector<Out>& out, Convert convert) const;
    // Grey files and files with passes: colour and alpha converted as for
    // RGB(A), then placed, passes after them.
    const void* convertMapped(int y0, int y1);

    const refhost::Image& image_;
    FileLayout layout_;
    int threads_ = 0;
    std::vector<const refhost::Image*> passes_;
    UnclearedVector<uint8_t> bytes8_;
    UnclearedVector<uint16_t> bytes16_;
    UnclearedVector<float> floats_;
    UnclearedVector<Imath::half> halves_;
};

}  // namespace vantorelle
