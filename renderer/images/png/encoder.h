// A PNG encoder whose image data is compressed on several threads at once.
//
// The rows are cut into segments of a few hundred kilobytes. Each segment's
// rows are filtered (the filter of each row chosen as libpng chooses it: the
// one whose bytes, taken as signed, sum smallest in magnitude) and deflated
// on its own, primed with the 32 KiB of filtered data before it; segments
// end on a sync flush (a byte boundary), so that joined in order they form
// the one zlib stream a PNG holds, whose Adler-32 is combined from the
// segments'. Decoders see an ordinary file; only the compressed bytes differ
// from a one-thread encoder's, by a fraction of a percent in size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantorelle {

struct PngLayout {
    int width = 0, height = 0;
    int channels = 4;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    int bits = 8;      // 8 or 16
    size_t rowBytes() const { return static_cast<size_t>(width) * channels * (bits / 8); }
};

// An ancillary chunk written before the image data ("gAMA", "tEXt", ...).
struct PngChunk {
    std::string type;
    std::string data;
};

struct PngSettings {
    int level = 6;    // zlib level, 0 (stored) to 9
    int threads = 0;  // 0: every core
    std::vector<PngChunk> chunks;
};

// Fills rows [y0, y1) as the file stores them: samples in channel order,
// 16-bit samples big-endian, rows of layout.rowBytes() one after another.
// Called from several threads at once, for different rows.
using PngRowSource = std::function<void(int y0, int y1, uint8_t* out)>;

// Takes the file's bytes in order; returns false when they could not be
// written (encoding stops then).
using PngSink = std::function<bool(const uint8_t* data, size_t size)>;

// Encodes the image into `sink`. Returns false when the sink refused bytes
// or `cancel` became true between segments. Throws std::runtime_error for a
// layout PNG cannot hold or a failure of the compressor.
bool encodePng(const PngLayout& layout, const PngRowSource& rows, const PngSettings& settings, const PngSink& sink,
               const std::atomic<bool>* cancel = nullptr);

// The same into memory.
std::string encodePngToString(const PngLayout& layout, const PngRowSource& rows, const PngSettings& settings);

}  // namespace vantorelle
