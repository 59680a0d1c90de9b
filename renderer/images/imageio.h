// Image files in and out of the host's worlds, through OpenImageIO.
//
// Reading keeps colour straight: PNG and TIFF are read with unassociated
// alpha; files whose colour is premultiplied (EXR) are divided by alpha.
// Channels are found by name (renderer/images/channels.h). The layer is the data
// window; where it lies in the frame is kept beside it (ImageWindows).
// 16-bit files (0..65535) map to the 16-bit world's 0..32768 and back with
// rounding, so a 16-bit file keeps 15 bits: a round trip may move a value by
// one step of 65535.
//
// Writing goes to a temporary file beside the target, which is renamed into
// place only once the writer has reported success; on any failure the
// temporary is removed and the target is left as it was. A target that is a
// symbolic link is written through (renderer/files/atomic_file.h).
#pragma once

#include <OpenImageIO/paramlist.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "renderer/files/atomic_file.h"    // removeTemporaryFiles()
#include "renderer/formats/still_formats.h"  // FilePixel
#include "renderer/images/output_channels.h"
#include "renderer/request/options.h"
#include "host/types.h"
#include "refhost/refhost.h"

namespace vantorelle {

// The largest side a layer may have: knot and sample positions travel as
// 16.16 fixed point, which holds values below 32768.
constexpr int kMaxImageSide = 32767;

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

// Opens the file and reads its header only. Throws Failure naming the file
// (missing, unreadable, not an image, too large for maxPixels, no channel
// that can be shown, windows beyond the coordinates a file can hold).
ImageFileInfo probeImage(const std::filesystem::path& path, int64_t maxPixels);

// Reads the whole first image into a world of `depth`, else of the file's
// own depth: the same pixels as refhost::convertDepth of the file's own
// world, without holding both. The file is read a strip of rows at a time.
refhost::Image readImage(const std::filesystem::path& path, int64_t maxPixels, ImageFileInfo* info = nullptr,
                         std::optional<refhost::Depth> depth = std::nullopt);

// The file's channels `indices` as float images of kChannelsPerPassGroup
// channels each (the last one padded with 0), alpha full: render passes
// ready to be warped like colour. Read a strip of rows at a time.
std::vector<refhost::Image> readPassGroups(const std::filesystem::path& path, const std::vector<int>& indices,
                                           int64_t maxPixels);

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

struct OutputFormat {
    std::string formatName;  // "png", "tiff", "openexr", "jpeg"
    bool alpha = true;       // JPEG has none: colour is composited over black
};

// The format an output name asks for. Throws UsageError for an extension
// the renderer does not write.
OutputFormat outputFormatFor(const std::filesystem::path& path);

// The file's pixel type: the render depth, as far as the format holds it
// (the format's row in renderer/formats/still_formats.cpp).
FilePixel filePixelFor(const OutputFormat& format, refhost::Depth renderDepth, bool inputWasHalf);

// Throws Failure when the output's folder (where its links lead) is missing
// or not writable, or the name, or that of the temporary written beside it,
// too long for it.
void checkOutputFolder(const std::filesystem::path& path);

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
    // The warped passes, channels->passGroups() images of three channels each.
    std::vector<const refhost::Image*> passes;
};

// How many threads read, convert and write image files (0: every core):
// the image library's own pools (its "threads" and "exr_threads") and the
// renderer's conversions and PNG encoder. Set once, before files are read.
void useThreadsForImageFiles(int threads);

// While alive, the file work of the thread that made it (its conversions and
// the PNG encoder) runs on `threads` threads instead (0: as set above). Frames
// of a sequence in flight each take their share of the cores this way, rather
// than each starting threads for every core.
class FileThreadsShare {
public:
    explicit FileThreadsShare(int threads);
    ~FileThreadsShare();
    FileThreadsShare(const FileThreadsShare&) = delete;
    FileThreadsShare& operator=(const FileThreadsShare&) = delete;

private:
    int previous_;
};

// Writes atomically (see above and renderer/files/atomic_file.h, which also declares
// removeTemporaryFiles() for a forced exit). Throws Failure with the writer's
// message, or Interrupted when `cancel` became true before the rename.
void writeImageAtomic(const std::filesystem::path& target, const refhost::Image& image, const WriteRequest& request,
                      const std::atomic<bool>* cancel = nullptr);

}  // namespace vantorelle
