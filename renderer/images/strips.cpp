#include "renderer/images/strips.h"

#include <algorithm>

namespace vantorelle {
namespace {

// Rows read and converted, written and read back, at a time. A multiple of
// 256 rows, as many as fit in 16 MiB as read, up to 1024: the library
// decodes the blocks of one call together (an 8-bit TIFF's strips of 32
// rows, an EXR's chunks of 16), so a call must hold enough of them to keep
// every core busy, and it decodes a TIFF's strips in parallel only when the
// call starts and ends on a strip's edge (256 is a multiple of every usual
// strip's rows).
constexpr int kStripRows = 256;
constexpr int kMostStripRows = 1024;
constexpr size_t kStripBytes = size_t{16} << 20;

}  // namespace

std::string oiioMessage(const std::string& text) {
    std::string t = text.substr(0, text.find('\n'));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t.size() > 300) t = t.substr(0, 300) + "...";
    return t.empty() ? "no reason given" : t;
}

int stripRows(const OIIO::ImageSpec& spec, size_t rowBytes) {
    const size_t fit = rowBytes > 0 ? kStripBytes / rowBytes / kStripRows * kStripRows : 0;
    int rows = static_cast<int>(std::clamp<size_t>(fit, kStripRows, kMostStripRows));
    if (spec.tile_width > 0 && spec.tile_height > 0)
        rows = (rows + spec.tile_height - 1) / spec.tile_height * spec.tile_height;
    return std::max(1, std::min(rows, spec.height));
}

bool readRows(OIIO::ImageInput& in, int y0, int y1, int first, int count, OIIO::TypeDesc type, void* data) {
    const OIIO::ImageSpec& s = in.spec();
    if (s.tile_width > 0)
        return in.read_tiles(0, 0, s.x, s.x + s.width, s.y + y0, s.y + y1, s.z, s.z + std::max(1, s.depth), first,
                             first + count, type, data);
    return in.read_scanlines(0, 0, s.y + y0, s.y + y1, s.z, first, first + count, type, data);
}

}  // namespace vantorelle
