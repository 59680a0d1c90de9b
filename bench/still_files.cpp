// Writing and reading a 4K still, the renderer's way (renderer/images/writer.h, reader.h): PNG 8
// and 16 bits, EXR half and float, TIFF 8 bits, each through the atomic
// writer with its checks; and the PNG encoder alone beside the image
// library's (libpng) on the same rows. Reported: milliseconds per file.
#include <benchmark/benchmark.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/frame_setup.h"
#include "renderer/images/pixels.h"
#include "renderer/formats/still_formats.h"
#include "renderer/images/reader.h"
#include "renderer/images/writer.h"
#include "renderer/images/png/encoder.h"
#include "renderer/images/png/file.h"

namespace {
namespace fs = std::filesystem;
using refhost::Depth;
using vantorelle::FilePixel;

constexpr int kWidth = 3840, kHeight = 2160;

// The bench layer with a little noise, so that files compress as a plate's do.
refhost::Image plate(Depth depth) {
    // The noise goes in at 8 bits, before the conversion, so the plates of all depths start from
    // the same noisy picture. The fixed seed makes that picture the same in every run.
    refhost::Image image8 = vantbench::layer(Depth::U8, kWidth, kHeight);
    uint32_t state = 1;
    for (int y = 0; y < kHeight; ++y) {
        auto* row = static_cast<uint8_t*>(image8.rowData(y));
        for (int i = 0; i < kWidth * 4; ++i) {
            // The generator steps before the alpha test, so a skipped alpha byte uses up a number
            // too; moving the step below the test would change the picture.
            state = state * 1664525u + 1013904223u;
            if (i % 4 == 0) continue;  // alpha as it is
            // The top three bits give 0 to 7, so the offset runs from -4 to 3. A sample of 2 with
            // a draw of 0 becomes -2 and is clamped to 0. The low bits of such a generator repeat
            // quickly, hence the shift.
            row[i] = static_cast<uint8_t>(std::clamp(int{row[i]} + static_cast<int>(state >> 29) - 4, 0, 255));
        }
    }
    return refhost::convertDepth(image8, depth);
}

// Builds a depth's plate on the first request and keeps it until exit. The returned reference
// stays valid when other depths are added, because a std::map does not move its elements. The map
// has no lock, so call this from one thread.
const refhost::Image& cachedPlate(Depth depth) {
    static std::map<int, refhost::Image> plates;
    auto it = plates.find(static_cast<int>(depth));
    if (it == plates.end()) it = plates.emplace(static_cast<int>(depth), plate(depth)).first;
    return it->second;
}

// depth is the image's in memory and pixel the file's; they may differ, as for exr_half, which is
// written from an 8-bit image.
struct Still {
    const char* name;
    const char* extension;
    Depth depth;
    FilePixel pixel;
};
// The benchmark argument is an index into this table, so a sixth row also needs DenseRange(0, 5)
// at both registrations.
const Still kStills[] = {
    {"png8", ".png", Depth::U8, FilePixel::U8},       {"png16", ".png", Depth::U16, FilePixel::U16},
    {"exr_half", ".exr", Depth::U8, FilePixel::Half}, {"exr_float", ".exr", Depth::F32, FilePixel::F32},
    {"tiff8", ".tif", Depth::U8, FilePixel::U8},
};

// The process id keeps simultaneous runs apart, while the write and read benchmarks of one process
// arrive at the same file.
fs::path stillPath(const Still& s) {
    return fs::temp_directory_path() / ("vantorelle-bench-" + std::to_string(::getpid()) + "-" + s.name + s.extension);
}

// The plate is fetched before the loop, so only the writing is timed. The last file stays on disk
// for BM_ReadStill.
void BM_WriteStill(benchmark::State& state) {
    const Still& s = kStills[state.range(0)];
    const refhost::Image& image = cachedPlate(s.depth);
    vantorelle::WriteRequest request;
    request.pixel = s.pixel;
    const fs::path path = stillPath(s);
    for (auto _ : state) vantorelle::writeImageAtomic(path, image, request);
    state.SetLabel(std::string(s.name) + ", " + std::to_string(fs::file_size(path) >> 10) + " KiB");
}

void BM_ReadStill(benchmark::State& state) {
    const Still& s = kStills[state.range(0)];
    const fs::path path = stillPath(s);
    // The file is absent when the write benchmark was filtered out, and also when the library
    // calls this function again, since each call ends by removing it. Writing it here stays
    // outside the timing.
    if (!fs::exists(path)) {
        vantorelle::WriteRequest request;
        request.pixel = s.pixel;
        vantorelle::writeImageAtomic(path, cachedPlate(s.depth), request);
    }
    // The limit is in pixels: 3840 × 2160 is 8,294,400, well below 2^30.
    for (auto _ : state) benchmark::DoNotOptimize(vantorelle::readImage(path, int64_t{1} << 30));
    state.SetLabel(s.name);
    fs::remove(path);
}

// The encoder alone, 8 or 16 bits, into memory: ours on every core (arg 1:
// threads, 0 all), and libpng through the image library's writer.
std::vector<uint8_t> fileRows(int bits) {
    const auto& image = cachedPlate(bits == 8 ? Depth::U8 : Depth::U16);
    const auto layout =
        vantorelle::fileLayout(*vantorelle::formatNamed("png"), bits == 8 ? FilePixel::U8 : FilePixel::U16);
    // The cast comes first so that the whole product is computed in size_t: 33,177,600 bytes at 8
    // bits, twice that at 16.
    std::vector<uint8_t> rows(static_cast<size_t>(kWidth) * kHeight * 4 * (bits / 8));
    vantorelle::pngRows(image, layout, 0, kHeight, rows.data());
    return rows;
}

void BM_PngEncodeOurs(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const auto rows = fileRows(bits);
    const vantorelle::PngLayout layout{kWidth, kHeight, 4, bits};
    vantorelle::PngSettings settings;
    settings.threads = static_cast<int>(state.range(1));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string png = vantorelle::encodePngToString(
            layout,
            [&](int y0, int y1, uint8_t* out) {
                // y1 is exclusive: rows 0 to 16 copy sixteen rows from the start of the buffer.
                std::memcpy(out, rows.data() + layout.rowBytes() * y0, layout.rowBytes() * (y1 - y0));
            },
            settings);
        bytes = png.size();
    }
    state.SetLabel(std::to_string(bytes >> 10) + " KiB");
}

void BM_PngEncodeLibpng(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const auto rows = fileRows(bits);
    // 16-bit samples as the library takes them: native order.
    std::vector<uint16_t> native(bits == 16 ? rows.size() / 2 : 0);
    // PNG stores the high byte first, so the bytes 0x12, 0x34 become 0x1234. At 8 bits the vector
    // is empty and the loop does nothing.
    for (size_t i = 0; i < native.size(); ++i) native[i] = static_cast<uint16_t>(rows[2 * i] << 8 | rows[2 * i + 1]);
    size_t bytes = 0;
    for (auto _ : state) {
        std::vector<unsigned char> file;
        OIIO::Filesystem::IOVecOutput memory(file);
        OIIO::ImageSpec spec(kWidth, kHeight, 4, bits == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16);
        // Marks the colours as not multiplied by alpha, so the library does not divide them by it
        // before writing.
        spec.attribute("oiio:UnassociatedAlpha", 1);
        void* proxy = &memory;
        // The attribute takes the address of the pointer, hence the extra variable. The name given
        // to open then creates no file.
        spec.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
        auto out = OIIO::ImageOutput::create("png");
        out->open("memory.png", spec);
        if (bits == 8)
            out->write_image(OIIO::TypeDesc::UINT8, rows.data());
        else
            out->write_image(OIIO::TypeDesc::UINT16, native.data());
        // The encoder writes its last bytes on closing, so the size is read only afterwards.
        out->close();
        bytes = file.size();
    }
    state.SetLabel(std::to_string(bytes >> 10) + " KiB");
}

}  // namespace

BENCHMARK(BM_WriteStill)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
// Registered after the write benchmark, so in a full run the files already exist. Real time is
// used because CPU time of the calling thread would miss work done on others.
BENCHMARK(BM_ReadStill)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PngEncodeOurs)->Args({8, 0})->Args({16, 0})->Args({8, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngEncodeLibpng)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
