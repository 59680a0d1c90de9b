#include "cli/preview/png_encode.h"

#include <zlib.h>

#include <cstdint>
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

}  // namespace

std::string encodePng(const refhost::Image& image) {
    const refhost::Image eight =
        image.depth() == refhost::Depth::U8 ? image : refhost::convertDepth(image, refhost::Depth::U8);
    const int width = eight.width(), height = eight.height();
    if (width <= 0 || height <= 0) throw std::runtime_error("cannot encode an empty image");

    // Every row: filter type 0, then red, green, blue, alpha (the world
    // stores alpha first).
    const size_t rowBytes = static_cast<size_t>(width) * 4 + 1;
    std::vector<uint8_t> raw(rowBytes * height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = static_cast<const uint8_t*>(eight.rowData(y));
        uint8_t* dst = raw.data() + rowBytes * y;
        *dst++ = 0;
        for (int x = 0; x < width; ++x, src += 4, dst += 4) {
            dst[0] = src[1];
            dst[1] = src[2];
            dst[2] = src[3];
            dst[3] = src[0];
        }
    }

    z_stream z{};
    if (deflateInit(&z, Z_NO_COMPRESSION) != Z_OK) throw std::runtime_error("zlib cannot start");
    std::string compressed(deflateBound(&z, static_cast<uLong>(raw.size())), '\0');
    z.next_in = raw.data();
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(compressed.data());
    z.avail_out = static_cast<uInt>(compressed.size());
    const int status = deflate(&z, Z_FINISH);
    compressed.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("zlib could not store the frame");

    std::string header;
    putBigEndian32(header, static_cast<uint32_t>(width));
    putBigEndian32(header, static_cast<uint32_t>(height));
    header += std::string_view("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive filters, no interlace

    std::string png = "\x89PNG\r\n\x1a\n";
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", compressed);
    putChunk(png, "IEND", {});
    return png;
}

}  // namespace vantorelle::preview
