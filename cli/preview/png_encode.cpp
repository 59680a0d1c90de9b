#include "cli/preview/png_encode.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vantorelle::preview {
namespace {

void putBigEndian32(std::string& out, uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void putChunk(std::string& out, std::string_view type, std::string_view data) {
    putBigEndian32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out += type;
    out += data;
    const auto* typed = reinterpret_cast<const Bytef*>(out.data() + start);
    putBigEndian32(out, static_cast<uint32_t>(crc32(0, typed, static_cast<uInt>(out.size() - start))));
}

// Rows converted to 8 bits and stored at a time.
constexpr int kStripRows = 128;

// Rows [y0, y1) of `image` at 8 bits: the image itself when it is 8-bit, else
// a converted copy of just those rows (made through `rows`, held by `strip`).
const refhost::Image& eightBitRows(const refhost::Image& image, int y0, int y1, refhost::Image& rows,
                                   refhost::Image& strip) {
    if (image.depth() == refhost::Depth::U8) return image;
    if (rows.height() != y1 - y0) rows = refhost::Image(image.depth(), image.width(), y1 - y0);
    const size_t bytes = static_cast<size_t>(image.width()) * refhost::bytesPerPixel(image.depth());
    for (int y = y0; y < y1; ++y) std::memcpy(rows.rowData(y - y0), image.rowData(y), bytes);
    strip = refhost::convertDepth(rows, refhost::Depth::U8);
    return strip;
}

// Rows [y0, y1) as the PNG stores them: each row filter type 0, then red,
// green, blue, alpha (the world stores alpha first).
void rawRows(const refhost::Image& image, int y0, int y1, refhost::Image& rows, std::vector<uint8_t>& raw) {
    refhost::Image strip;
    const refhost::Image& eight = eightBitRows(image, y0, y1, rows, strip);
    const int first = &eight == &image ? y0 : 0;
    const size_t rowBytes = static_cast<size_t>(image.width()) * 4 + 1;
    raw.resize(rowBytes * static_cast<size_t>(y1 - y0));
    for (int y = y0; y < y1; ++y) {
        const uint8_t* src = static_cast<const uint8_t*>(eight.rowData(first + y - y0));
        uint8_t* dst = raw.data() + rowBytes * static_cast<size_t>(y - y0);
        *dst++ = 0;
        for (int x = 0; x < image.width(); ++x, src += 4, dst += 4) {
            dst[0] = src[1];
            dst[1] = src[2];
            dst[2] = src[3];
            dst[3] = src[0];
        }
    }
}

// The IDAT chunk, deflated (stored) straight into the file a strip at a
// time: no copy of the whole frame is made on the way.
void putImageData(std::string& png, const refhost::Image& image) {
    z_stream z{};
    if (deflateInit(&z, Z_NO_COMPRESSION) != Z_OK) throw std::runtime_error("zlib cannot start");
    struct End {
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end{z};
    const size_t rawBytes = (static_cast<size_t>(image.width()) * 4 + 1) * static_cast<size_t>(image.height());
    const size_t lengthAt = png.size();
    png.append(4, '\0');  // the length, once known
    png += "IDAT";
    const size_t dataAt = png.size();
    png.resize(dataAt + deflateBound(&z, static_cast<uLong>(rawBytes)));
    z.next_out = reinterpret_cast<Bytef*>(png.data() + dataAt);
    z.avail_out = static_cast<uInt>(png.size() - dataAt);
    std::vector<uint8_t> raw;
    refhost::Image rows;
    for (int y0 = 0; y0 < image.height(); y0 += kStripRows) {
        const int y1 = std::min(y0 + kStripRows, image.height());
        rawRows(image, y0, y1, rows, raw);
        z.next_in = raw.data();
        z.avail_in = static_cast<uInt>(raw.size());
        const bool last = y1 == image.height();
        if (deflate(&z, last ? Z_FINISH : Z_NO_FLUSH) != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0)
            throw std::runtime_error("zlib could not store the frame");
    }
    png.resize(dataAt + z.total_out);
    std::string length;
    putBigEndian32(length, static_cast<uint32_t>(z.total_out));
    png.replace(lengthAt, 4, length);
    const auto* typed = reinterpret_cast<const Bytef*>(png.data() + lengthAt + 4);
    putBigEndian32(png, static_cast<uint32_t>(crc32(0, typed, static_cast<uInt>(png.size() - lengthAt - 4))));
}

}  // namespace

std::string encodePng(const refhost::Image& image) {
    if (image.width() <= 0 || image.height() <= 0) throw std::runtime_error("cannot encode an empty image");
    std::string header;
    putBigEndian32(header, static_cast<uint32_t>(image.width()));
    putBigEndian32(header, static_cast<uint32_t>(image.height()));
    header += std::string_view("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filters, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    putChunk(png, "IHDR", header);
    putImageData(png, image);
    putChunk(png, "IEND", {});
    return png;
}

}  // namespace vantorelle::preview
