#include "preview/page_png.h"

#include <cstdint>
#include <cstring>

#include "renderer/images/png/encoder.h"

namespace vantorelle::preview {
namespace {

// Fast deflate: on every core a 1080p frame takes a few milliseconds and a
// fraction of the stored size on the wire.
constexpr int kPreviewLevel = 1;

// Rows [y0, y1) at 8 bits, red, green, blue, alpha (the world stores alpha
// first); other depths through the host's own conversion.
void rowsRgba8(const refhost::Image& image, int y0, int y1, uint8_t* out) {
    refhost::Image rows, eight;
    const refhost::Image* source = &image;
    int first = y0;
    if (image.depth() != refhost::Depth::U8) {
        rows = refhost::Image(image.depth(), image.width(), y1 - y0);
        const size_t bytes = static_cast<size_t>(image.width()) * refhost::bytesPerPixel(image.depth());
        for (int y = y0; y < y1; ++y) std::memcpy(rows.rowData(y - y0), image.rowData(y), bytes);
        eight = refhost::convertDepth(rows, refhost::Depth::U8);
        source = &eight;
        first = 0;
    }
    for (int y = y0; y < y1; ++y) {
        const auto* src = static_cast<const uint8_t*>(source->rowData(first + y - y0));
        for (int x = 0; x < image.width(); ++x, src += 4, out += 4) {
            out[0] = src[1];
            out[1] = src[2];
            out[2] = src[3];
            out[3] = src[0];
        }
    }
}

}  // namespace

std::string encodePng(const refhost::Image& image) {
    PngLayout layout;
    layout.width = image.width();
    layout.height = image.height();
    PngSettings settings;
    settings.level = kPreviewLevel;
    return encodePngToString(
        layout, [&](int y0, int y1, uint8_t* out) { rowsRgba8(image, y0, y1, out); }, settings);
}

}  // namespace vantorelle::preview
