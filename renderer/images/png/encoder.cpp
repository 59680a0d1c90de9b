/*
 * Writes a PNG whose pixel data is filtered and deflated in parallel, yet reads back as one zlib
 * stream. The image is cut into segments of whole rows; each is compressed on its own, primed with
 * the filtered bytes that precede it, and wrapped in an IDAT chunk. encodePng runs the segments in
 * batches, hands their chunks to the sink in image order and combines their checksums for the
 * stream's end. The row source is called from several tasks at once, for ranges that overlap, so
 * it must allow both.
 */
#include "renderer/images/png/encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "renderer/base/parallel_tasks.h"

namespace vantorelle {
namespace {

// Uncompressed bytes a segment holds at least: large enough that the
// dictionary rows filtered twice and the flush marks cost little, small
// enough that a 4K frame gives every core several segments.
constexpr size_t kSegmentBytes = 256 * 1024;
// The deflate window: what a segment is primed with.
constexpr size_t kWindow = 32 * 1024;

void putBigEndian32(std::string& out, uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out.append(b, 4);
}

// A whole chunk: length, type, data, CRC of type and data.
std::string chunk(std::string_view type, std::string_view data) {
    std::string out;
    // The 12 bytes are the length, type and CRC, four each.
    out.reserve(data.size() + 12);
    putBigEndian32(out, static_cast<uint32_t>(data.size()));
    out += type;
    out += data;
    // Skips the length, which the CRC does not cover.
    const auto* typed = reinterpret_cast<const Bytef*>(out.data() + 4);
    putBigEndian32(out, static_cast<uint32_t>(crc32(0, typed, static_cast<uInt>(out.size() - 4))));
    return out;
}

int colourType(int channels) {
    switch (channels) {
        case 1: return 0;
        case 2: return 4;
        case 3: return 2;
        case 4: return 6;
    }
    throw std::runtime_error("PNG holds 1 to 4 channels");
}

// libpng's measure of a filtered row: its bytes taken as signed, in magnitude.
inline size_t weight(uint8_t v) { return v < 128 ? v : 256u - v; }

// The predictor is a + b - c, so p, q and p + q are its distances from a, b and c. Ties go to a,
// then b, as decoders expect. With a = 10, b = 20, c = 15 the distances are 5, 5 and 0, and c is
// chosen.
inline uint8_t paeth(int a, int b, int c) {
    const int p = b - c, q = a - c;
    const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
    return static_cast<uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c);
}

// Filters one row (`prev` is the row above, zeros for the first) into
// out[0] = filter type, out[1..n] = bytes: every filter is tried and the
// first of the smallest weight kept, in libpng's order (none, sub, up,
// average, Paeth), so the choice is the one libpng makes.
void filterRow(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out,
               std::array<std::vector<uint8_t>, 4>& trial) {
    size_t best = 0;
    for (size_t i = 0; i < n; ++i) best += weight(row[i]);
    int bestType = 0;
    for (auto& t : trial) t.resize(n);
    uint8_t *sub = trial[0].data(), *up = trial[1].data(), *avg = trial[2].data(), *pae = trial[3].data();
    size_t sums[4] = {0, 0, 0, 0};
    // The first pixel has no left neighbour, which counts as zero: sub leaves the byte alone,
    // average halves only the byte above, and Paeth comes down to up.
    for (size_t i = 0; i < bpp && i < n; ++i) {
        sub[i] = row[i];
        up[i] = static_cast<uint8_t>(row[i] - prev[i]);
        avg[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
        pae[i] = static_cast<uint8_t>(row[i] - prev[i]);
    }
    for (size_t i = bpp; i < n; ++i) {
        sub[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
        up[i] = static_cast<uint8_t>(row[i] - prev[i]);
        avg[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prev[i]) >> 1));
        pae[i] = static_cast<uint8_t>(row[i] - paeth(row[i - bpp], prev[i], prev[i - bpp]));
    }
    for (size_t i = 0; i < n; ++i) {
        sums[0] += weight(sub[i]);
        sums[1] += weight(up[i]);
        sums[2] += weight(avg[i]);
        sums[3] += weight(pae[i]);
    }
    for (int f = 0; f < 4; ++f)
        if (sums[f] < best) best = sums[f], bestType = f + 1;
    out[0] = static_cast<uint8_t>(bestType);
    std::memcpy(out + 1, bestType == 0 ? row : trial[static_cast<size_t>(bestType - 1)].data(), n);
}

// The sizes every segment shares, fixed before the tasks start and only read by them.
// `filteredRow` is `rowBytes` plus the filter type byte.
struct Plan {
    PngLayout layout;
    size_t rowBytes = 0, filteredRow = 0, bpp = 0;
    int segmentRows = 0, segments = 0, dictionaryRows = 0, level = 6;
};

// One task's result. `adler` and `length` cover the segment's own filtered rows, not the
// dictionary, because the checksums are later joined end to end; 1 is the Adler-32 of no data.
struct Segment {
    std::string idat;  // the whole IDAT chunk
    uLong adler = 1;
    size_t length = 0;  // uncompressed bytes
};

// zlib's two header bytes for `level` (the level is a hint to decoders).
std::string zlibHeader(int level) {
    const int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned cmf = 0x78;
    unsigned flg = static_cast<unsigned>(flevel) << 6;
    // Makes the two bytes, read as one big-endian number, a multiple of 31. For level 6, flg
    // starts at 128; 30848 leaves 3, so 28 is added, giving 0x9C. At most 31 is added, which never
    // reaches the level bits.
    flg += 31 - (cmf * 256 + flg) % 31;
    return {static_cast<char>(cmf), static_cast<char>(flg)};
}

// Appends to `compressed`, keeping what it already holds. Negative window bits give raw deflate,
// without header or checksum, so that the pieces can be joined into one stream.
void deflateSegment(const Plan& plan, const uint8_t* dictionary, size_t dictionaryBytes, const uint8_t* data,
                    size_t bytes, bool last, std::string& compressed) {
    z_stream z{};
    if (deflateInit2(&z, plan.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("the compressor cannot start (out of memory?)");
    struct End {
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end{z};
    // The decoder is told nothing of this dictionary: by then its window holds the same bytes,
    // decoded from the earlier segments.
    if (dictionaryBytes > 0 && deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionaryBytes)) != Z_OK)
        throw std::runtime_error("the compressor refused its dictionary");
    const size_t start = compressed.size();
    compressed.resize(start + deflateBound(&z, static_cast<uLong>(bytes)) + 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(bytes);
    z.next_out = reinterpret_cast<Bytef*>(compressed.data() + start);
    z.avail_out = static_cast<uInt>(compressed.size() - start);
    for (;;) {
        // A sync flush ends on a byte boundary without marking the final block, so the next
        // segment can follow directly. Only the last segment may finish the stream.
        const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        // A flush that fills the output exactly may have more to give, hence the test for room
        // left over.
        const bool done = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0);
        if (done) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("the compressor failed");
        // Growing the string can move it, so the output pointer is worked out again from the bytes
        // used.
        const size_t used = compressed.size() - z.avail_out;
        compressed.resize(compressed.size() + 64 * 1024);
        z.next_out = reinterpret_cast<Bytef*>(compressed.data() + used);
        z.avail_out = static_cast<uInt>(compressed.size() - used);
    }
    compressed.resize(compressed.size() - z.avail_out);
}

// Converts, filters and deflates segment `index`.
void encodeSegment(const Plan& plan, const PngRowSource& rows, int index, Segment& out) {
    const int h = plan.layout.height;
    const int y0 = index * plan.segmentRows, y1 = std::min(h, y0 + plan.segmentRows);
    // The dictionary must equal what the earlier segments emitted, byte for byte, or
    // back-references would decode to other data. Filtering the same rows again gives that,
    // provided the first has its true row above. With y0 = 46 and 3 dictionary rows, filtering
    // starts at row 43 and reading at row 42.
    const int first = std::max(0, y0 - plan.dictionaryRows);  // rows filtered as the dictionary
    const int rawFirst = std::max(0, first - 1);              // and the row above them
    std::vector<uint8_t> raw(plan.rowBytes * static_cast<size_t>(y1 - rawFirst));
    rows(rawFirst, y1, raw.data());
    std::vector<uint8_t> filtered(plan.filteredRow * static_cast<size_t>(y1 - first));
    const std::vector<uint8_t> zeros(first == 0 ? plan.rowBytes : 0);
    std::array<std::vector<uint8_t>, 4> trial;
    for (int y = first; y < y1; ++y) {
        const uint8_t* row = raw.data() + plan.rowBytes * static_cast<size_t>(y - rawFirst);
        const uint8_t* prev = y == 0 ? zeros.data() : row - plan.rowBytes;
        filterRow(row, prev, plan.rowBytes, plan.bpp,
                  filtered.data() + plan.filteredRow * static_cast<size_t>(y - first), trial);
    }
    const size_t before = plan.filteredRow * static_cast<size_t>(y0 - first);
    // Whole rows can exceed the window, so only its last 32 KiB are used. Segment 0 has nothing
    // before it and gets no dictionary.
    const size_t dictionaryBytes = std::min(before, kWindow);
    const uint8_t* data = filtered.data() + before;
    out.length = filtered.size() - before;
    out.adler = adler32(1, data, static_cast<uInt>(out.length));

    // Only the first segment carries the zlib header, as all IDAT data forms a single stream.
    std::string body = index == 0 ? zlibHeader(plan.level) : std::string();
    deflateSegment(plan, data - dictionaryBytes, dictionaryBytes, data, out.length, index + 1 == plan.segments, body);
    out.idat = chunk("IDAT", body);
}

// Throws for a layout that cannot be encoded. Rows of 11520 bytes, 2160 of them, give filtered
// rows of 11521, 23 rows a segment, 94 segments and 3 dictionary rows.
Plan planFor(const PngLayout& layout, const PngSettings& settings) {
    if (layout.width <= 0 || layout.height <= 0 || layout.width > 0x7fffffff || layout.height > 0x7fffffff)
        throw std::runtime_error("cannot encode an empty image");
    if (layout.bits != 8 && layout.bits != 16) throw std::runtime_error("PNG holds 8 or 16 bits here");
    (void)colourType(layout.channels);
    Plan plan;
    plan.layout = layout;
    plan.rowBytes = layout.rowBytes();
    plan.filteredRow = plan.rowBytes + 1;
    // Filters look back a whole pixel, in bytes: 6 for three 16-bit channels.
    plan.bpp = static_cast<size_t>(layout.channels) * (layout.bits / 8);
    plan.segmentRows = static_cast<int>(std::max<size_t>(1, (kSegmentBytes + plan.filteredRow - 1) / plan.filteredRow));
    plan.segmentRows = std::min(plan.segmentRows, layout.height);
    plan.segments = (layout.height + plan.segmentRows - 1) / plan.segmentRows;
    plan.dictionaryRows = static_cast<int>((kWindow + plan.filteredRow - 1) / plan.filteredRow);
    plan.level = std::clamp(settings.level, 0, 9);
    return plan;
}

// The signature, IHDR and the caller's chunks in their given order, all ahead of the pixel data.
std::string header(const PngLayout& layout, const std::vector<PngChunk>& chunks) {
    std::string ihdr;
    putBigEndian32(ihdr, static_cast<uint32_t>(layout.width));
    putBigEndian32(ihdr, static_cast<uint32_t>(layout.height));
    ihdr += static_cast<char>(layout.bits);
    ihdr += static_cast<char>(colourType(layout.channels));
    ihdr.append(3, '\0');  // deflate, adaptive filters, no interlace
    std::string out = "\x89PNG\r\n\x1a\n";
    out += chunk("IHDR", ihdr);
    for (const PngChunk& c : chunks) out += chunk(c.type, c.data);
    return out;
}

bool put(const PngSink& sink, const std::string& bytes) {
    return sink(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

// Returns false when the sink refuses data or `cancel` is set, leaving the sink with an incomplete
// file. `cancel` is looked at between batches, so a batch under way is completed first. A bad
// layout throws before anything is written.
bool encodePng(const PngLayout& layout, const PngRowSource& rows, const PngSettings& settings, const PngSink& sink,
               const std::atomic<bool>* cancel) {
    const Plan plan = planFor(layout, settings);
    if (!put(sink, header(layout, settings.chunks))) return false;
    const int threads = workerCount(settings.threads);
    // Segments in flight at once: a few per thread keeps every core busy
    // while holding only a few megabytes.
    const int batch = threads * 3;
    uLong adler = 1;
    std::vector<Segment> segments;
    for (int s0 = 0; s0 < plan.segments; s0 += batch) {
        if (cancel && cancel->load()) return false;
        const int n = std::min(batch, plan.segments - s0);
        segments.assign(static_cast<size_t>(n), Segment{});
        // Each task fills its own element, so no lock is needed, and the sink is called from this
        // thread alone.
        runTasks(n, threads, [&](int i) { encodeSegment(plan, rows, s0 + i, segments[static_cast<size_t>(i)]); });
        for (const Segment& s : segments) {
            if (!put(sink, s.idat)) return false;
            // Order matters here too: the combined sum is that of the earlier data followed by
            // this segment's `length` bytes.
            adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.length));
        }
    }
    // The stream's checksum is known only after the last segment, so it goes into a small IDAT of
    // its own; a decoder joins the chunks regardless of where they are split.
    std::string check;
    putBigEndian32(check, static_cast<uint32_t>(adler));
    return put(sink, chunk("IDAT", check)) && put(sink, chunk("IEND", {}));
}

std::string encodePngToString(const PngLayout& layout, const PngRowSource& rows, const PngSettings& settings) {
    std::string out;
    // The result can be ignored: this sink accepts everything and no cancel flag is passed.
    // Failures arrive as exceptions.
    encodePng(layout, rows, settings, [&](const uint8_t* data, size_t size) {
        out.append(reinterpret_cast<const char*>(data), size);
        return true;
    });
    return out;
}

}  // namespace vantorelle
